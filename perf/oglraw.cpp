// oglraw: Kestrel's OpenGL work, done straight on the driver.
//
//   build/release/perf/oglraw [--direct | --draw-only] [--luminance] [test number ...]
//   build/release/perf/oglraw --list
//
// For each of Kestrel's tests (all of them, or the numbers given: the rows of
// the benchmark's own table, bench/testtable.cpp) this
// program makes the GL calls that do the measured work in the OpenGL back
// end, with nothing of the runtime in between: the same textures, the same
// fragment programs (the kernels' "arb" texts), the same draws, copies and
// transfers, 1024 iterations at the same sizes. It times them with the same
// counter and prints each result in Kestrel's format under Kestrel's label,
// after a two-line header where Kestrel has its banner, so that line N of
// both outputs is the same test. perf/compare-gpu.sh ogl sets them side by side;
// the difference is what the runtime costs. --list prints the tests' numbers
// and labels instead (perf/testlist.h).
//
// The GL work per operation by default, as the back end did it with its
// pbuffer (ATI flavour, the one that runs on Mesa):
// - A stream is a rectangle texture with nearest sampling: a float stream is
//   one channel (GL_R32F where the driver has GL_ARB_texture_rg, else
//   GL_LUMINANCE_FLOAT32_ATI; moved as GL_RED), a float4 stream four
//   (GL_RGBA_FLOAT32_ATI, moved as GL_RGBA). --luminance keeps float streams
//   in GL_LUMINANCE_FLOAT32_ATI whatever the driver has.
// - Write: one glTexSubImage2D of the whole texture from host memory.
// - Read: draw the texture 1:1 into the render target with the copy program,
//   then glReadPixels into host memory. The back end calls glFinish between
//   the two; glReadPixels waits for the draw by itself, so none is made here.
// - Kernel pass: the kernel's program draws one triangle covering the
//   viewport, its texture coordinates being the back end's domain
//   interpolant, then glCopyTexSubImage2D copies the drawn rectangle into the
//   output texture.
// - Render target: where the back end has its pbuffer (on this platform a
//   framebuffer object with a float colour texture), one framebuffer object
//   with a GL_R32F or GL_RGBA32F colour texture, sized and remade as the
//   pbuffer is (the largest extent so far; remade when the component count
//   changes). The back end remakes its pbuffer inside a test's first timed
//   iteration; here that happens before the timer.
//
// --direct does the work as the back end does it now, straight on the
// stream textures through framebuffer objects; there is no render target:
// - Read: the stream's texture is colour attachment 0 of a framebuffer
//   object bound for reading (its read buffer GL_COLOR_ATTACHMENT0), and
//   glReadPixels reads the rectangle needed (here the whole stream), with no
//   draw and no glFinish.
// - Kernel pass: the output texture is colour attachment 0 of a framebuffer
//   object bound for drawing, attached when the output changes (here once a
//   test); the kernel's program draws the covering triangle straight into
//   it, then glFlush, as in --draw-only. Nothing is copied.
// - Write: unchanged.
//
// --draw-only measures the ceiling of drawing alone, as a back end that
// draws straight into its outputs would reach it: a kernel pass is the draw
// into the render target followed by glFlush (so that every draw is really
// executed: the driver drops a draw that a later one covers unless the
// commands are flushed in between), with no copy into an output texture; a
// read is glReadPixels of the render target. Downloads are unchanged.
//
// Every timed region ends with glFinish, as Kestrel's end with the runtime's
// wait for the device.
//
// What differs on purpose: state that stays the same during a test (program,
// texture bindings, framebuffer attachments, viewport, draw and read
// buffers) is set once at the start of the timed region, not per operation,
// and nothing checks GL errors inside it (one check after each test).
// Programs are compiled at first use, inside the timed region of the same
// test as in Kestrel, where kernels are created by their first call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/buffers.h"
#include "bench/shadertexts.h"
#include "bench/testtable.h"
#include "bench/timing.h"
#include "platform/gl/egldisplay.h"
#include "platform/gl/glapi.h"
#include "platform/gl/glextapi.h"
#include "perf/hostbuffers.h"
#include "perf/testlist.h"

namespace {

using kestrel::BenchTest;
using kestrel::KernelId;
using kestrel::kIterations;
using kestrel::Report;
using kestrel::Shape;

[[noreturn]] void fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "oglraw: %s\n", message.c_str());
  std::exit(1);
}

void checkGL(const char* where) {
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", error);
    fail(std::string("GL error ") + code + " after " + where);
  }
}

// The entry points beyond GL 1.1, filled when the display was opened.
const kestrel_platform::GLExtFunctionTable& ext = kestrel_platform::gGLExtAPI;

template <typename Entry>
void require(Entry entry, const char* name) {
  if (entry == nullptr) fail(std::string("the driver has no ") + name);
}

void requireExtension(const char* extensions, const char* name) {
  if (!kestrel_platform::hasExtension(extensions, name)) {
    fail(std::string("the driver lacks ") + name);
  }
}

// Needs a current context.
void checkExtensions() {
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (extensions == nullptr) fail("no extension string");
  for (const char* name : {"GL_ARB_fragment_program", "GL_ARB_multitexture",
                           "GL_ARB_texture_rectangle", "GL_ATI_texture_float",
                           "GL_ARB_framebuffer_object"}) {
    requireExtension(extensions, name);
  }
  require(ext.ActiveTextureARB, "glActiveTextureARB");
  require(ext.MultiTexCoord4fvARB, "glMultiTexCoord4fvARB");
  require(ext.GenProgramsARB, "glGenProgramsARB");
  require(ext.BindProgramARB, "glBindProgramARB");
  require(ext.ProgramStringARB, "glProgramStringARB");
  require(ext.GenFramebuffers, "glGenFramebuffers");
  require(ext.DeleteFramebuffers, "glDeleteFramebuffers");
  require(ext.BindFramebuffer, "glBindFramebuffer");
  require(ext.FramebufferTexture2D, "glFramebufferTexture2D");
  require(ext.CheckFramebufferStatus, "glCheckFramebufferStatus");
}

// Fragment programs, each loaded at its first use and kept to the end, as
// the back end keeps them: the copy program of read-backs and one program
// per kernel. A program is left bound when it has just been loaded.
class Programs {
 public:
  GLuint copy() {
    if (copy_ == 0) {
      copy_ = load(
          "!!ARBfp1.0\nATTRIB tex0 = fragment.texcoord[0];\nOUTPUT oColor = result.color;\n"
          "TEX oColor, tex0, texture[0], RECT;\nEND\n");
    }
    return copy_;
  }

  GLuint kernel(KernelId k) {
    GLuint& name = kernels_[static_cast<int>(k)];
    if (name == 0) name = load(kestrel::shaderText(k, "arb"));
    return name;
  }

 private:
  static GLuint load(const std::string& text) {
    GLuint name = 0;
    ext.GenProgramsARB(1, &name);
    ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, name);
    ext.ProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                         static_cast<GLsizei>(text.size()), text.data());
    if (glGetError() == GL_INVALID_OPERATION) {
      GLint position = -1;
      glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
      const char* why = reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB));
      fail("program rejected at byte " + std::to_string(position) + ": " +
           (why != nullptr ? why : "") + "\n" + text);
    }
    return name;
  }

  GLuint copy_ = 0;
  GLuint kernels_[kestrel::kKernelCount] = {};
};

// The framebuffer object every draw renders into, bound for drawing and
// reading for the whole run; it stands where the back end's pbuffer stands.
class RenderTarget {
 public:
  void create() {
    ext.GenFramebuffers(1, &framebuffer_);
    ext.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
  }

  void destroy() {
    ext.BindFramebuffer(GL_FRAMEBUFFER, 0);
    ext.DeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
  }

  // Makes the colour texture at least extent x extent with the stream's
  // component count, as the pbuffer is made to fit: it never shrinks and is
  // remade when the component count changes.
  void fit(int extent, bool float4) {
    const int components = float4 ? 4 : 1;
    if (components == components_ && extent <= size_) return;
    if (extent > size_) size_ = extent;
    components_ = components;
    glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, float4 ? GL_RGBA32F : GL_R32F, size_, size_, 0,
                 float4 ? GL_RGBA : GL_RED, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    ext.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    if (ext.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      fail("the render target is not complete");
    checkGL("making the render target");
  }

 private:
  GLuint framebuffer_ = 0;
  GLuint texture_ = 0;
  int size_ = 0;
  int components_ = 0;
};

// --direct's framebuffer objects on the stream textures: one bound for
// reading for the whole run, its colour attachment 0 the stream being read,
// and one bound for drawing, its colour attachment 0 the pass's output. The
// read and draw buffers are state of each framebuffer object, set once.
class StreamFramebuffers {
 public:
  void create() {
    ext.GenFramebuffers(1, &read_);
    ext.GenFramebuffers(1, &draw_);
    ext.BindFramebuffer(GL_READ_FRAMEBUFFER, read_);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    ext.BindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
  }

  void destroy() {
    ext.BindFramebuffer(GL_FRAMEBUFFER, 0);
    ext.DeleteFramebuffers(1, &read_);
    ext.DeleteFramebuffers(1, &draw_);
  }

  // A stream's texture as the source of glReadPixels (0: none).
  static void attachRead(GLuint texture) { attach(GL_READ_FRAMEBUFFER, texture); }
  // A stream's texture as the destination of draws (0: none).
  static void attachDraw(GLuint texture) { attach(GL_DRAW_FRAMEBUFFER, texture); }

  // Outside the timed regions: stops unless the framebuffer object bound to
  // `target` is complete with what is attached to it.
  static void checkComplete(GLenum target, const char* test) {
    const GLenum status = ext.CheckFramebufferStatus(target);
    if (status == GL_FRAMEBUFFER_COMPLETE) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", status);
    fail(std::string("the ") + (target == GL_READ_FRAMEBUFFER ? "read" : "draw") +
         " framebuffer on a stream texture is not complete (status " + code + ") in " + test);
  }

 private:
  static void attach(GLenum target, GLuint texture) {
    ext.FramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, texture, 0);
  }

  GLuint read_ = 0;
  GLuint draw_ = 0;
};

// A stream's texture, made as the back end makes it: on unit 0, which is
// selected and left with the new texture bound. `floatFormat` is the
// internal format of float streams.
GLuint makeStreamTexture(bool float4, int extent, GLint floatFormat) {
  GLuint name = 0;
  glGenTextures(1, &name);
  ext.ActiveTextureARB(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
  glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, float4 ? GL_RGBA_FLOAT32_ATI : floatFormat, extent,
               extent, 0, float4 ? GL_RGBA : GL_RED, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  checkGL("making a stream texture");
  return name;
}

// One triangle with vertices (-1, -1), (3, -1), (-1, 3) covering the
// viewport, with a float4 of texture-coordinate set 0 at each vertex.
struct Triangle {
  GLfloat coordinates[3][4];
};

// The read-back's coordinates: pixel (x, y) samples texel (x, y).
Triangle copyTriangle(int extent) {
  const GLfloat high = 2.0f * static_cast<GLfloat>(extent);
  return {{{0, 0, 0, 1}, {high, 0, 0, 1}, {0, high, 0, 1}}};
}

// A kernel pass's coordinates over the whole extent x extent domain, as the
// back end's domain interpolant computes them: output texel i reads texel i,
// off the centre by 0.005 + 0.00001.
Triangle kernelTriangle(int extent) {
  const GLfloat e = 0.00001f;
  const GLfloat start = 0.005f;
  const GLfloat end = static_cast<GLfloat>(extent) + 0.005f;
  const GLfloat d = end - start;
  const GLfloat h = d / static_cast<GLfloat>(extent) * 0.5f;
  const GLfloat low = start - h + e;
  const GLfloat high = start + 2 * d - h + e;
  return {{{low, low, 0, 1}, {high, low, 0, 1}, {low, high, 0, 1}}};
}

void draw(const Triangle& t) {
  static const GLfloat kPositions[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
  glBegin(GL_TRIANGLES);
  for (int j = 0; j < 3; ++j) {
    ext.MultiTexCoord4fvARB(GL_TEXTURE0, t.coordinates[j]);
    glVertex2fv(kPositions[j]);
  }
  glEnd();
}


// How oglraw does the work: through the render target with copies (the
// default), straight on the stream textures (--direct), or drawing alone.
enum class Way { Copy, Direct, DrawOnly };

struct Mode {
  Way way;
  GLint floatFormat;  // internal format of float streams
};

class Runner {
 public:
  // `target` is not used by the direct way.
  Runner(const kestrel::HostBuffers& buffers, RenderTarget& target, Mode mode)
      : buffers_(buffers), target_(target), mode_(mode) {}

  void run(const BenchTest& test) {
    const int n = test.extent;
    const GLenum format = test.float4 ? GL_RGBA : GL_RED;
    const void* source = test.float4 ? buffers_.float4Source : buffers_.floatSource;
    void* result = test.float4 ? buffers_.float4Result : buffers_.floatResult;
    const Triangle copyPass = copyTriangle(n);
    const Triangle kernelPass = kernelTriangle(n);
    auto upload = [&] {
      glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, n, n, format, GL_FLOAT, source);
    };
    auto copyBack = [&] { glCopyTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, 0, 0, n, n); };
    auto readPixels = [&] { glReadPixels(0, 0, n, n, format, GL_FLOAT, result); };

    // Made before the timer, as Kestrel makes its streams; the last one made
    // is bound on unit 0, the active unit.
    const bool transfer = test.shape == Shape::Download || test.shape == Shape::Readback;
    const GLuint in = makeStreamTexture(test.float4, n, mode_.floatFormat);
    const GLuint out = transfer ? 0 : makeStreamTexture(test.float4, n, mode_.floatFormat);
    if (test.shape != Shape::Download) {
      if (mode_.way != Way::Direct) target_.fit(n, test.float4);
      glViewport(0, 0, n, n);
    }

    if (mode_.way == Way::DrawOnly) {
      runDrawOnly(test, in, upload, readPixels, kernelPass);
    } else if (mode_.way == Way::Direct) {
      runDirect(test, in, out, upload, readPixels, kernelPass);
    } else {
      switch (test.shape) {
        case Shape::Download:
          // Unit 0: in. Iteration: upload in.
          kestrel::startTimer();
          for (int i = 0; i < kIterations; ++i) upload();
          break;

        case Shape::Readback: {
          // Unit 0: in, drawn with the copy program. Iteration: draw in into
          // the render target; read the render target.
          kestrel::startTimer();
          ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs_.copy());
          for (int i = 0; i < kIterations; ++i) {
            draw(copyPass);
            readPixels();
          }
          break;
        }

        case Shape::Op:
          // Before the timer, upload in. Unit 0: in, sampled by the kernel;
          // unit 1 (active): out, copied into. Iteration: draw the kernel
          // into the render target; copy it into out.
          glBindTexture(GL_TEXTURE_RECTANGLE_ARB, in);
          upload();
          kestrel::startTimer();
          ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs_.kernel(test.kernelId));
          ext.ActiveTextureARB(GL_TEXTURE1);
          glBindTexture(GL_TEXTURE_RECTANGLE_ARB, out);
          for (int i = 0; i < kIterations; ++i) {
            draw(kernelPass);
            copyBack();
          }
          break;

        case Shape::Dor: {
          // Unit 0 only. Iteration: bind the kernel and in; upload in; draw
          // the kernel; bind out and copy the drawing into it; bind the copy
          // program; draw out; read the render target.
          kestrel::startTimer();
          const GLuint kernel = programs_.kernel(test.kernelId);
          const GLuint copy = programs_.copy();
          for (int i = 0; i < kIterations; ++i) {
            ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, kernel);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, in);
            upload();
            draw(kernelPass);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, out);
            copyBack();
            ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, copy);
            draw(copyPass);
            readPixels();
          }
          break;
        }

        case Shape::Do:
          // Unit 0 only, the kernel bound. Iteration: bind in; upload in;
          // draw the kernel; bind out and copy the drawing into it.
          kestrel::startTimer();
          ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs_.kernel(test.kernelId));
          for (int i = 0; i < kIterations; ++i) {
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, in);
            upload();
            draw(kernelPass);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, out);
            copyBack();
          }
          break;
      }
    }

    // As Kestrel's loops do, the timed region ends when the driver has done
    // the work (llvmpipe runs up to 64 scenes ahead of the caller).
    glFinish();
    if (test.report == Report::Bandwidth) {
      kestrel::reportBandwidth(test.label, test.units, kIterations);
    } else {
      kestrel::reportOps(test.label, test.units, kIterations);
    }

    if (mode_.way == Way::Direct) {
      // What the timed region attached, as it was attached.
      if (test.shape == Shape::Readback || test.shape == Shape::Dor)
        StreamFramebuffers::checkComplete(GL_READ_FRAMEBUFFER, test.label);
      if (!transfer) StreamFramebuffers::checkComplete(GL_DRAW_FRAMEBUFFER, test.label);
    }
    if (test.shape == Shape::Op) {
      // As Kestrel reads the output once after the report line.
      if (mode_.way == Way::Direct) {
        StreamFramebuffers::attachRead(out);
        StreamFramebuffers::checkComplete(GL_READ_FRAMEBUFFER, test.label);
      } else if (mode_.way == Way::Copy) {
        ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs_.copy());
        ext.ActiveTextureARB(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, out);
        draw(copyPass);
      }
      readPixels();
    }
    if (mode_.way == Way::Direct) {
      StreamFramebuffers::attachRead(0);
      StreamFramebuffers::attachDraw(0);
    }
    if (out != 0) glDeleteTextures(1, &out);
    glDeleteTextures(1, &in);
    checkGL(test.label);
  }

 private:
  // The back end's way on framebuffer objects: reads read the stream's own
  // texture, kernel passes draw straight into out and are flushed, nothing
  // is drawn for a read and nothing copied. Unit 0 holds in throughout (the
  // last texture made is out, so in is bound first); out is bound to no
  // unit, so no pass samples the texture it draws into.
  template <typename Upload, typename Read>
  void runDirect(const BenchTest& test, GLuint in, GLuint out, const Upload& upload,
                 const Read& readPixels, const Triangle& kernelPass) {
    auto drawFlushed = [&] {
      draw(kernelPass);
      glFlush();
    };
    switch (test.shape) {
      case Shape::Download:
        // Unit 0: in. Iteration: upload in.
        kestrel::startTimer();
        for (int i = 0; i < kIterations; ++i) upload();
        return;
      case Shape::Readback:
        // Read framebuffer: in. Iteration: read in.
        kestrel::startTimer();
        StreamFramebuffers::attachRead(in);
        for (int i = 0; i < kIterations; ++i) readPixels();
        return;
      case Shape::Op:
        // Before the timer, upload in. Draw framebuffer: out. Iteration:
        // draw the kernel into out.
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, in);
        upload();
        kestrel::startTimer();
        ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs_.kernel(test.kernelId));
        StreamFramebuffers::attachDraw(out);
        for (int i = 0; i < kIterations; ++i) drawFlushed();
        return;
      case Shape::Dor:
      case Shape::Do:
        // Draw framebuffer: out; for dor, read framebuffer: out too.
        // Iteration: upload in; draw the kernel into out; for dor, read out.
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, in);
        kestrel::startTimer();
        ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs_.kernel(test.kernelId));
        StreamFramebuffers::attachDraw(out);
        if (test.shape == Shape::Dor) StreamFramebuffers::attachRead(out);
        for (int i = 0; i < kIterations; ++i) {
          upload();
          drawFlushed();
          if (test.shape == Shape::Dor) readPixels();
        }
        return;
    }
  }

  // The render target stands for the output: every kernel draw goes into it
  // and is flushed, nothing is copied, reads read it. Unit 0 holds in
  // throughout (the last texture made is out, so in is bound first).
  template <typename Upload, typename Read>
  void runDrawOnly(const BenchTest& test, GLuint in, const Upload& upload, const Read& readPixels,
                   const Triangle& kernelPass) {
    auto drawFlushed = [&] {
      draw(kernelPass);
      glFlush();
    };
    switch (test.shape) {
      case Shape::Download:
        kestrel::startTimer();
        for (int i = 0; i < kIterations; ++i) upload();
        return;
      case Shape::Readback:
        kestrel::startTimer();
        for (int i = 0; i < kIterations; ++i) readPixels();
        return;
      case Shape::Op:
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, in);
        upload();
        kestrel::startTimer();
        ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs_.kernel(test.kernelId));
        for (int i = 0; i < kIterations; ++i) drawFlushed();
        return;
      case Shape::Dor:
      case Shape::Do:
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, in);
        kestrel::startTimer();
        ext.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs_.kernel(test.kernelId));
        for (int i = 0; i < kIterations; ++i) {
          upload();
          drawFlushed();
          if (test.shape == Shape::Dor) readPixels();
        }
        return;
    }
  }

  const kestrel::HostBuffers& buffers_;
  RenderTarget& target_;
  Mode mode_;
  Programs programs_;
};

// The command line: options, then the tests to run (all, or their numbers
// in the order given).
struct Options {
  bool direct = false;
  bool drawOnly = false;
  bool luminance = false;
  std::vector<int> tests;
};

Options parseOptions(int argc, char** argv) {
  const int testCount = static_cast<int>(kestrel::benchTests().size());
  Options options;
  auto usage = [testCount] {
    std::fprintf(stderr,
                 "usage: oglraw [--direct | --draw-only] [--luminance] [test number (1 to %d) "
                 "...]\n",
                 testCount);
    std::exit(2);
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--direct") == 0) {
      options.direct = true;
      continue;
    }
    if (std::strcmp(argv[i], "--draw-only") == 0) {
      options.drawOnly = true;
      continue;
    }
    if (std::strcmp(argv[i], "--luminance") == 0) {
      options.luminance = true;
      continue;
    }
    char* end = nullptr;
    const long number = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || number < 1 || number > testCount) usage();
    options.tests.push_back(static_cast<int>(number));
  }
  if (options.direct && options.drawOnly) usage();
  if (options.tests.empty()) {
    for (int number = 1; number <= testCount; ++number) options.tests.push_back(number);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (kestrel_perf::asksForTestList(argc, argv)) return kestrel_perf::printTestList();
  const Options options = parseOptions(argc, argv);

  if (!kestrel_platform::hasGLDisplay())
    fail(std::string("no OpenGL display: ") + kestrel_platform::eglFailureReason());
  kestrel_platform::GLContext context = kestrel_platform::GLContext::create();
  if (!context.valid() || !context.makeCurrent()) fail("cannot make an OpenGL context current");
  checkExtensions();
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  const bool textureRG = kestrel_platform::hasExtension(extensions, "GL_ARB_texture_rg");
  const Way way = options.direct ? Way::Direct : options.drawOnly ? Way::DrawOnly : Way::Copy;
  const Mode mode = {way, textureRG && !options.luminance ? GL_R32F : GL_LUMINANCE_FLOAT32_ATI};
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::printf("oglraw: Kestrel's OpenGL work on %s, float streams in %s%s\n\n",
              renderer != nullptr ? renderer : "?",
              mode.floatFormat == GL_R32F ? "GL_R32F" : "GL_LUMINANCE_FLOAT32_ATI",
              way == Way::DrawOnly ? ", drawing alone (each draw flushed)"
              : way == Way::Direct ? ", straight on the stream textures (each draw flushed)"
                                   : "");

  glEnable(GL_FRAGMENT_PROGRAM_ARB);
  RenderTarget target;
  StreamFramebuffers framebuffers;
  if (way == Way::Direct) {
    framebuffers.create();
  } else {
    target.create();
  }
  checkGL("setting up");

  const kestrel_perf::OwnedHostBuffers buffers;
  if (!buffers.valid()) fail("out of memory");

  {
    Runner runner(buffers.get(), target, mode);
    for (int number : options.tests) {
      runner.run(kestrel::benchTests()[static_cast<std::size_t>(number - 1)]);
      std::fflush(stdout);
    }
  }

  if (way == Way::Direct) {
    framebuffers.destroy();
  } else {
    target.destroy();
  }
  return 0;
}
