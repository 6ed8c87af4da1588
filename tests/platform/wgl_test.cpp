// The WGL stand-in on the machine's OpenGL driver: contexts on a hidden
// window, pixel formats and float pbuffers (one float texture per output,
// rendered and read back exactly), a framebuffer object per (pbuffer,
// context), what destroying releases, and the entry points it hands out.
#include "platform/wgl/wgl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/gl/egldisplay.h"
#include "platform/gl/glextapi.h"
#include "tests/platform/formatlists.h"

namespace {

using platform_testing::pbufferAttributes;
using platform_testing::pixelFormatAttributes;
using platform_testing::Vendor;

constexpr char kClassName[] = "Kestrel WGL Test Window";
constexpr GLenum kNoError = GL_NO_ERROR;
// The entry points beyond GL 1.1 the tests check the stand-in's work with.
const kestrel_platform::GLExtFunctionTable& glExt = kestrel_platform::gGLExtAPI;

// Comparing representations rather than values makes expectBitExact strict: 0.0f and -0.0f compare
// equal as floats but differ here, and a NaN can match itself. memcpy does the conversion because
// reading a float through an integer pointer would break the aliasing rules.
std::uint32_t bits(float value) {
  std::uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

// Two outputs of float values that clamping or a narrower format would
// change.
const float kOutputValues[2][4] = {{1e20f, 1e-20f, -3.5f, 2.0f},
                                   {-7.25e-30f, 3.0e38f, 0.1f, -1.0f}};

// Writes program.env[0] to output 0 and program.env[1] to output 1.
constexpr char kTwoOutputProgram[] =
    "!!ARBfp1.0\n"
    "OPTION ARB_draw_buffers;\n"
    "MOV result.color[0], program.env[0];\n"
    "MOV result.color[1], program.env[1];\n"
    "END\n";

// SetUp leaves a hidden window's context current and the pbuffer functions loaded, so a test body
// can issue GL calls at once. newContext and newPbuffer record what they make, and TearDown
// destroys whatever is still recorded. A test that destroys a handle itself must first pass it to
// forgetContext or forgetPbuffer, or TearDown would destroy it a second time.
class WGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA windowClass{};
    // CS_OWNDC gives the window one device context for its whole life, which suits a fixture that
    // keeps windowDC_ and its pixel format throughout the test.
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassA(&windowClass);  // already registered by an earlier test: fine
    window_ = CreateWindowExA(0, kClassName, kClassName, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
    // A fatal failure here skips the rest of SetUp and the test body, but TearDown still runs;
    // that is why it checks window_ for null.
    ASSERT_NE(window_, nullptr) << kestrel_platform::eglFailureReason();
    windowDC_ = GetDC(window_);
    PIXELFORMATDESCRIPTOR descriptor{};
    descriptor.nSize = sizeof descriptor;
    descriptor.nVersion = 1;
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    descriptor.iPixelType = PFD_TYPE_RGBA;
    // The format has to be set before newContext below: a window without one is refused a context,
    // as RefusesForeignAndUnsuitableHandles checks.
    ASSERT_TRUE(SetPixelFormat(windowDC_, ChoosePixelFormat(windowDC_, &descriptor), &descriptor));
    // The result also goes into contexts_, so TearDown deletes it with the others and needs no
    // separate step for windowContext_.
    windowContext_ = newContext(windowDC_);
    ASSERT_TRUE(wglMakeCurrent(windowDC_, windowContext_));

    // On Windows, wglGetProcAddress needs a current context, so these lookups follow
    // wglMakeCurrent.
    choosePixelFormat_ = proc<PFNWGLCHOOSEPIXELFORMATARBPROC>("wglChoosePixelFormatARB");
    createPbuffer_ = proc<PFNWGLCREATEPBUFFERARBPROC>("wglCreatePbufferARB");
    getPbufferDC_ = proc<PFNWGLGETPBUFFERDCARBPROC>("wglGetPbufferDCARB");
    releasePbufferDC_ = proc<PFNWGLRELEASEPBUFFERDCARBPROC>("wglReleasePbufferDCARB");
    destroyPbuffer_ = proc<PFNWGLDESTROYPBUFFERARBPROC>("wglDestroyPbufferARB");
    ASSERT_TRUE(choosePixelFormat_ && createPbuffer_ && getPbufferDC_ && releasePbufferDC_ &&
                destroyPbuffer_);
    // attachment() and the release tests call these two pointers without checking them. The table
    // holds null pointers when there is no display.
    ASSERT_TRUE(glExt.GetFramebufferAttachmentParameteriv && glExt.IsFramebuffer);
  }

  // Teardown runs from dependents to owners: nothing stays current, then pbuffers go, then
  // contexts, then the window whose device context they were made from. If SetUp stopped early,
  // both vectors may be empty and the loops do nothing, so destroyPbuffer_ is not called while
  // still null.
  void TearDown() override {
    wglMakeCurrent(nullptr, nullptr);
    for (HPBUFFERARB pbuffer : pbuffers_) destroyPbuffer_(pbuffer);
    for (HGLRC context : contexts_) wglDeleteContext(context);
    if (window_ != nullptr) {
      ReleaseDC(window_, windowDC_);
      DestroyWindow(window_);
    }
  }

  // The caller must name the function type that belongs to the string; the cast checks nothing. An
  // unknown name may come back as null, which SetUp tests for the five pbuffer functions.
  template <typename T>
  static T proc(const char* name) {
    return reinterpret_cast<T>(wglGetProcAddress(name));
  }

  // A failure is reported but not fatal, so the caller can still receive null. Null is never
  // recorded, which keeps TearDown from deleting it.
  HGLRC newContext(HDC dc) {
    const HGLRC context = wglCreateContext(dc);
    EXPECT_NE(context, nullptr);
    if (context != nullptr) contexts_.push_back(context);
    return context;
  }

  // The context must be one that newContext recorded and that has not been forgotten yet.
  // Otherwise find returns end(), and erasing end() is undefined.
  void forgetContext(HGLRC context) {
    contexts_.erase(std::find(contexts_.begin(), contexts_.end(), context));
  }

  // At most one format is requested, so success means a count of exactly 1. If nothing matches,
  // the checks report it and the caller gets 0, the initial value.
  int chooseFormat(int outputs, int components, Vendor vendor) {
    const std::vector<int> list = pixelFormatAttributes(outputs, components, vendor);
    const float noFloats[] = {0.0f, 0.0f};
    int format = 0;
    UINT count = 0;
    EXPECT_TRUE(choosePixelFormat_(windowDC_, list.data(), noFloats, 1, &format, &count));
    EXPECT_EQ(count, 1u);
    return format;
  }

  // A pbuffer the test owns until it destroys it itself (forgetPbuffer).
  HPBUFFERARB newPbuffer(int outputs, int components, int width, int height,
                         Vendor vendor = Vendor::kATI) {
    const std::vector<int> attributes = pbufferAttributes(components, vendor);
    // The format request and the pbuffer request use the same components and vendor, so the two
    // attribute lists agree. Both go through windowDC_, which must therefore still be valid,
    // though it need not be current.
    const HPBUFFERARB pbuffer = createPbuffer_(windowDC_, chooseFormat(outputs, components, vendor),
                                               width, height, attributes.data());
    EXPECT_NE(pbuffer, nullptr);
    if (pbuffer != nullptr) pbuffers_.push_back(pbuffer);
    return pbuffer;
  }

  // Same precondition as forgetContext: the pbuffer must still be recorded. Call it before
  // destroyPbuffer_, so that a fatal assertion in between cannot leave a dead handle for TearDown.
  void forgetPbuffer(HPBUFFERARB pbuffer) {
    pbuffers_.erase(std::find(pbuffers_.begin(), pbuffers_.end(), pbuffer));
  }

  // Asks about colour attachment `index` of the framebuffer bound for drawing, so the pbuffer must
  // be current. The result stays -1 if the query fails, a value that is neither an object type nor
  // a texture name.
  GLint attachment(int index, GLenum parameter) {
    GLint value = -1;
    glExt.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, parameter, &value);
    return value;
  }

  // `binding` selects the draw or the read binding. Starting at -1 keeps a query that wrote
  // nothing apart from 0, which is the window's own framebuffer.
  static GLint boundFramebuffer(GLenum binding) {
    GLint name = -1;
    glGetIntegerv(binding, &name);
    return name;
  }

  // Clears output `output` of the current pbuffer to `value`.
  static void clearOutput(int output, const float* value) {
    // glClear writes to the selected draw buffers, so choosing one confines the clear to that
    // output. The selection outlives the call: later drawing goes to this output alone until the
    // draw buffers are set again.
    glDrawBuffer(kPbufferDrawBuffers[output]);
    glClearColor(value[0], value[1], value[2], value[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Pixel (x, y) of output `output` of the current pbuffer, `components`
  // floats of it.
  static std::vector<float> readOutput(int output, int x, int y, GLenum format, int components) {
    // `format` must hold exactly `components` channels, such as GL_RGB with 3, because
    // glReadPixels writes that many floats into the vector. The filler -123 occurs in none of the
    // expected values, so a read that wrote nothing fails the comparison.
    std::vector<float> pixel(components, -123.0f);
    glReadBuffer(kPbufferDrawBuffers[output]);
    glReadPixels(x, y, 1, 1, format, GL_FLOAT, pixel.data());
    return pixel;
  }

  // The length of `read` sets how much is compared. Three floats read as GL_RGB are checked
  // against the first three of a four-value row, and the fourth is ignored.
  static void expectBitExact(const std::vector<float>& read, const float* expected) {
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(bits(read[i]), bits(expected[i]))
          << "component " << i << ": read " << read[i] << ", expected " << expected[i];
    }
  }

  HWND window_ = nullptr;
  HDC windowDC_ = nullptr;
  HGLRC windowContext_ = nullptr;
  // Contexts and pbuffers TearDown still has to destroy. A handle leaves its list when a test
  // takes over destroying it.
  std::vector<HGLRC> contexts_;
  std::vector<HPBUFFERARB> pbuffers_;
  PFNWGLCHOOSEPIXELFORMATARBPROC choosePixelFormat_ = nullptr;
  PFNWGLCREATEPBUFFERARBPROC createPbuffer_ = nullptr;
  PFNWGLGETPBUFFERDCARBPROC getPbufferDC_ = nullptr;
  PFNWGLRELEASEPBUFFERDCARBPROC releasePbufferDC_ = nullptr;
  PFNWGLDESTROYPBUFFERARBPROC destroyPbuffer_ = nullptr;
};

// The functions of the WGL layer must be distinct, while those passed on from the driver need only
// exist. Putting the seven pointers in a set shows the first: two names sharing one function would
// leave fewer than 7.
TEST_F(WGLTest, HandsOutItsOwnAndTheDriversEntryPoints) {
  std::set<PROC> own;
  for (const char* name : {"wglChoosePixelFormatARB", "wglCreatePbufferARB", "wglGetPbufferDCARB",
                           "wglReleasePbufferDCARB", "wglDestroyPbufferARB", "wglBindTexImageARB",
                           "wglReleaseTexImageARB"}) {
    const PROC p = wglGetProcAddress(name);
    EXPECT_NE(p, nullptr) << name;
    own.insert(p);
  }
  EXPECT_EQ(own.size(), 7u);
  for (const char* name : {"glActiveTextureARB", "glBindProgramARB", "glProgramStringARB",
                           "glMultiTexCoord4fvARB", "glDrawBuffersATI"}) {
    EXPECT_NE(wglGetProcAddress(name), nullptr) << name;
  }
  EXPECT_EQ(wglGetProcAddress(nullptr), nullptr);

  // Render-to-texture binding is not offered.
  const HPBUFFERARB pbuffer = newPbuffer(1, 4, 4, 4);
  // The pbuffer is valid and the functions exist, so FALSE here means the operation itself is
  // refused, not that a handle was bad.
  EXPECT_FALSE(proc<PFNWGLBINDTEXIMAGEARBPROC>("wglBindTexImageARB")(pbuffer, WGL_FRONT_LEFT_ARB));
  EXPECT_FALSE(
      proc<PFNWGLRELEASETEXIMAGEARBPROC>("wglReleaseTexImageARB")(pbuffer, WGL_FRONT_LEFT_ARB));
}

TEST_F(WGLTest, PixelFormatsForEveryCombinationMakeOneFloatTexturePerOutput) {
  // Indexed by components - 1. Three components share GL_RGBA32F with four: index 2 and index 3
  // hold the same format.
  const GLint kInternalFormats[] = {GL_R32F, GL_RG32F, GL_RGBA32F, GL_RGBA32F};
  for (Vendor vendor : {Vendor::kATI, Vendor::kNVIDIA}) {
    // A fresh set for each vendor, so formats must differ within one vendor's 16 requests, while
    // the two vendors may receive the same numbers.
    std::set<int> formats;
    for (int outputs = 1; outputs <= 4; ++outputs) {
      for (int components = 1; components <= 4; ++components) {
        SCOPED_TRACE(testing::Message() << platform_testing::vendorName(vendor) << " outputs "
                                        << outputs << " components " << components);
        formats.insert(chooseFormat(outputs, components, vendor));
        // The size 3 by 2 is deliberately not square: swapped width and height would show up in
        // the level queries below. The pbuffers of all 32 rounds stay alive until TearDown.
        const HPBUFFERARB pbuffer = newPbuffer(outputs, components, 3, 2, vendor);
        ASSERT_NE(pbuffer, nullptr);
        // The window's context is reused on each new pbuffer, so the attachments queried next
        // belong to that context's framebuffer there.
        ASSERT_TRUE(wglMakeCurrent(getPbufferDC_(pbuffer), windowContext_));
        for (int i = 0; i < outputs; ++i) {
          ASSERT_EQ(attachment(i, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_TEXTURE);
          // Level parameters can be read only from a bound texture, so the attachment's name is
          // bound for the three queries and unbound before the next output.
          glBindTexture(GL_TEXTURE_2D, attachment(i, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
          GLint internalFormat = 0, width = 0, height = 0;
          glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
          glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
          glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
          glBindTexture(GL_TEXTURE_2D, 0);
          EXPECT_EQ(internalFormat, kInternalFormats[components - 1]) << "output " << i;
          EXPECT_EQ(width, 3);
          EXPECT_EQ(height, 2);
        }
        // Attachments count from 0, so index `outputs` is the first one past the end. With 2
        // outputs, 0 and 1 hold textures and 2 must be empty.
        EXPECT_EQ(attachment(outputs, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
        EXPECT_EQ(glGetError(), kNoError);
      }
    }
    EXPECT_EQ(formats.size(), 16u);
  }
}

TEST_F(WGLTest, ChoosingAFormatNoFormatServesSucceedsWithNone) {
  const float noFloats[] = {0.0f, 0.0f};
  // Neither start value is a plausible answer: a count still at 99 would show that the call
  // succeeded without reporting that it found nothing.
  int format = -1;
  UINT count = 99;
  const std::vector<int> depth = {
      WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_FLOAT_ATI, WGL_DEPTH_BITS_ARB, 24, 0, 0};
  EXPECT_TRUE(choosePixelFormat_(windowDC_, depth.data(), noFloats, 1, &format, &count));
  EXPECT_EQ(count, 0u);
  const std::vector<int> nonFloat = {WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB, 0, 0};
  EXPECT_TRUE(choosePixelFormat_(windowDC_, nonFloat.data(), nullptr, 1, &format, &count));
  EXPECT_EQ(count, 0u);
  std::vector<int> tooMany = pixelFormatAttributes(1, 4, Vendor::kATI);
  // Guards the fixed index used next. Six pairs come before the auxiliary buffer pair, so its name
  // sits at 12 and its value at 13. One output is the main buffer and the rest are auxiliary, so 4
  // means 4 + 1 = 5.
  ASSERT_EQ(tooMany[12], WGL_AUX_BUFFERS_ARB);
  tooMany[13] = 4;  // five outputs
  EXPECT_TRUE(choosePixelFormat_(windowDC_, tooMany.data(), nullptr, 1, &format, &count));
  EXPECT_EQ(count, 0u);

  // Unknown attributes and missing arguments fail the call.
  const std::vector<int> unknown = {0x2001 /* WGL_DRAW_TO_WINDOW_ARB */, 1, 0, 0};
  EXPECT_FALSE(choosePixelFormat_(windowDC_, unknown.data(), nullptr, 1, &format, &count));
  const std::vector<int> valid = pixelFormatAttributes(1, 4, Vendor::kATI);
  EXPECT_FALSE(choosePixelFormat_(nullptr, valid.data(), nullptr, 1, &format, &count));
  EXPECT_FALSE(choosePixelFormat_(windowDC_, valid.data(), nullptr, 1, &format, nullptr));
  EXPECT_FALSE(choosePixelFormat_(windowDC_, valid.data(), nullptr, 1, nullptr, &count));
  // With room for zero formats the output pointer is not needed, so null is accepted here, unlike
  // the call above that asks for one. The count pointer stays mandatory.
  EXPECT_TRUE(choosePixelFormat_(windowDC_, valid.data(), nullptr, 0, nullptr, &count));
  EXPECT_EQ(count, 0u);
}

TEST_F(WGLTest, MakingAndDestroyingPbuffersLeavesTheCurrentContextAlone) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // GL keeps an error until glGetError collects it. If making or destroying the pbuffer called
  // glGetError in this context, the error would be lost; if it raised another here, the second
  // glGetError below might show it.
  glEnable(0xFFFF);  // an error the context's owner has yet to collect
  const HPBUFFERARB pbuffer = newPbuffer(2, 4, 2, 2);
  ASSERT_NE(pbuffer, nullptr);
  forgetPbuffer(pbuffer);
  EXPECT_TRUE(destroyPbuffer_(pbuffer));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
  EXPECT_EQ(glGetError(), kNoError);
  GLint bound = 0;
  // Creating textures for the pbuffer needs texture bindings of its own, so the binding made
  // before is checked to have survived.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), texture);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
}

TEST_F(WGLTest, OutputsKeepFullFloats) {
  const HPBUFFERARB pbuffer = newPbuffer(2, 3, 4, 4);
  ASSERT_NE(pbuffer, nullptr);
  const HDC dc = getPbufferDC_(pbuffer);
  ASSERT_NE(dc, nullptr);
  // This context is made from the pbuffer's device context, not the window's, and is then used on
  // the pbuffer it came from.
  const HGLRC context = newContext(dc);
  ASSERT_TRUE(wglMakeCurrent(dc, context));

  // Cleared one output at a time.
  for (int i = 0; i < 2; ++i) clearOutput(i, kOutputValues[i]);
  // Reading starts after both clears, so a clear of output 1 that spilled into output 0 would be
  // caught.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "cleared output " << i);
    expectBitExact(readOutput(i, 3, 2, GL_RGB, 3), kOutputValues[i]);
  }
  EXPECT_EQ(glGetError(), kNoError);

  // Drawn into both at once by a fragment program.
  const auto genPrograms = glExt.GenProgramsARB;
  const auto bindProgram = glExt.BindProgramARB;
  const auto programString = glExt.ProgramStringARB;
  const auto envParameter = glExt.ProgramEnvParameter4fvARB;
  const auto deletePrograms = glExt.DeleteProgramsARB;
  const auto drawBuffers = glExt.DrawBuffersATI;
  ASSERT_TRUE(genPrograms && bindProgram && programString && envParameter && deletePrograms &&
              drawBuffers);
  const float zero[4] = {};
  // Zeroing both outputs removes the values just verified. Without it, a draw that wrote nothing
  // would still read back the expected numbers.
  for (int i = 0; i < 2; ++i) clearOutput(i, zero);
  GLuint program = 0;
  genPrograms(1, &program);
  bindProgram(GL_FRAGMENT_PROGRAM_ARB, program);
  programString(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                static_cast<GLsizei>(std::strlen(kTwoOutputProgram)), kTwoOutputProgram);
  // A program string that fails to parse raises a GL error, so this stops the test before it draws
  // with an unusable program.
  ASSERT_EQ(glGetError(), kNoError);
  envParameter(GL_FRAGMENT_PROGRAM_ARB, 0, kOutputValues[0]);
  envParameter(GL_FRAGMENT_PROGRAM_ARB, 1, kOutputValues[1]);
  // The last clearOutput left output 1 as the sole draw buffer. Both must be selected again, or
  // result.color[0] would not reach output 0.
  drawBuffers(2, kPbufferDrawBuffers);
  glEnable(GL_FRAGMENT_PROGRAM_ARB);
  glViewport(0, 0, 4, 4);
  // One oversized triangle covers the whole viewport. Its long edge runs along x + y = 2 and so
  // just touches the corner (1, 1) of the clip square. No matrix is set, so the default identity
  // transforms pass these coordinates straight through.
  const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
  glBegin(GL_TRIANGLES);
  for (const auto& corner : corners) glVertex2fv(corner);
  glEnd();
  glDisable(GL_FRAGMENT_PROGRAM_ARB);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "drawn output " << i);
    expectBitExact(readOutput(i, 1, 3, GL_RGB, 3), kOutputValues[i]);
  }
  deletePrograms(1, &program);
  EXPECT_EQ(glGetError(), kNoError);
}

// Framebuffer objects are not shared between contexts but textures are, so one pbuffer needs a
// framebuffer per context over common textures. The test checks both halves: different framebuffer
// names, and pixels written through one and read through the other.
TEST_F(WGLTest, EachContextGetsItsOwnFramebufferOnAPbuffer) {
  const HPBUFFERARB pbuffer = newPbuffer(1, 4, 2, 2);
  ASSERT_NE(pbuffer, nullptr);
  const HDC dc = getPbufferDC_(pbuffer);
  const HGLRC first = newContext(dc);
  const HGLRC second = newContext(dc);

  ASSERT_TRUE(wglMakeCurrent(dc, first));
  const GLint firstFramebuffer = boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING);
  EXPECT_NE(firstFramebuffer, 0);
  EXPECT_EQ(boundFramebuffer(GL_READ_FRAMEBUFFER_BINDING), firstFramebuffer);
  clearOutput(0, kOutputValues[0]);
  // Completes the clear before the other context reads the same texture; GL does not order
  // commands between contexts by itself.
  glFinish();

  ASSERT_TRUE(wglMakeCurrent(dc, second));
  const GLint secondFramebuffer = boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING);
  EXPECT_NE(secondFramebuffer, 0);
  EXPECT_NE(secondFramebuffer, firstFramebuffer);
  EXPECT_EQ(boundFramebuffer(GL_READ_FRAMEBUFFER_BINDING), secondFramebuffer);
  // Nothing was drawn in this context, so these values can only have come through the shared
  // texture.
  expectBitExact(readOutput(0, 1, 1, GL_RGBA, 4), kOutputValues[0]);

  // A window's device context binds no framebuffer; back on the pbuffer the
  // context finds its own again.
  ASSERT_TRUE(wglMakeCurrent(windowDC_, first));
  EXPECT_EQ(boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  ASSERT_TRUE(wglMakeCurrent(dc, first));
  EXPECT_EQ(boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING), firstFramebuffer);
  ASSERT_TRUE(wglMakeCurrent(dc, first)) << "already current";
  EXPECT_EQ(glGetError(), kNoError);
}

// Two contexts have a framebuffer on this pbuffer when it is destroyed, one current and one not.
// Each framebuffer has to be looked up in its own context, so the test checks the current one
// first and then switches to `other`.
TEST_F(WGLTest, DestroyingAPbufferReleasesItsTexturesAndFramebuffers) {
  const HPBUFFERARB pbuffer = newPbuffer(3, 2, 2, 2);
  ASSERT_NE(pbuffer, nullptr);
  const HDC dc = getPbufferDC_(pbuffer);
  const HGLRC other = newContext(dc);
  ASSERT_TRUE(wglMakeCurrent(dc, other));
  const GLint otherFramebuffer = boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING);
  ASSERT_TRUE(wglMakeCurrent(dc, windowContext_));
  // Despite the name, this is the window context's framebuffer on the pbuffer; the window itself
  // has framebuffer 0.
  const GLint windowFramebuffer = boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING);
  std::vector<GLuint> textures;
  for (int i = 0; i < 3; ++i)
    textures.push_back(attachment(i, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));

  // Destroyed while current on it: the context stays current, on nothing.
  EXPECT_EQ(releasePbufferDC_(pbuffer, windowDC_), 0);
  EXPECT_EQ(releasePbufferDC_(pbuffer, dc), 1);
  forgetPbuffer(pbuffer);
  EXPECT_TRUE(destroyPbuffer_(pbuffer));
  // A destroyed handle must be recognised as dead: a second destroy fails, and asking for its
  // device context gives null.
  EXPECT_FALSE(destroyPbuffer_(pbuffer));
  EXPECT_EQ(getPbufferDC_(pbuffer), nullptr);
  // glGetString returns null when no context is current, so it serves here and in later tests as a
  // probe for one.
  ASSERT_NE(glGetString(GL_RENDERER), nullptr) << "the window context is still current";
  EXPECT_EQ(boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  for (GLuint texture : textures) EXPECT_FALSE(glIsTexture(texture)) << texture;
  EXPECT_FALSE(glExt.IsFramebuffer(windowFramebuffer));
  EXPECT_EQ(glGetError(), kNoError);

  // Switching to the window's device context is needed because the pbuffer's no longer works. Only
  // with `other` current can its framebuffer name be tested.
  ASSERT_TRUE(wglMakeCurrent(windowDC_, other));
  EXPECT_FALSE(glExt.IsFramebuffer(otherFramebuffer));
  EXPECT_EQ(glGetError(), kNoError);

  // Its device context is gone with it.
  EXPECT_FALSE(wglMakeCurrent(dc, other));
  EXPECT_EQ(glGetString(GL_RENDERER), nullptr) << "a failure leaves no context current";
}

// Covers both cases of deletion, a context that is not current and one that is. In either case the
// pbuffer and its textures outlive the context.
TEST_F(WGLTest, DeletingAContextReleasesItsFramebuffers) {
  const HPBUFFERARB pbuffer = newPbuffer(1, 1, 2, 2);
  ASSERT_NE(pbuffer, nullptr);
  const HDC dc = getPbufferDC_(pbuffer);
  const HGLRC doomed = newContext(dc);
  ASSERT_TRUE(wglMakeCurrent(dc, doomed));
  const GLint framebuffer = boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING);
  ASSERT_NE(framebuffer, 0);

  // Deleted while another context is current: that one stays current.
  ASSERT_TRUE(wglMakeCurrent(dc, windowContext_));
  forgetContext(doomed);
  EXPECT_TRUE(wglDeleteContext(doomed));
  EXPECT_FALSE(wglDeleteContext(doomed));
  ASSERT_NE(glGetString(GL_RENDERER), nullptr);
  EXPECT_FALSE(glExt.IsFramebuffer(framebuffer));
  // The window context is still on the pbuffer, so its own framebuffer must remain bound after the
  // other context's was released.
  EXPECT_NE(boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  EXPECT_EQ(glGetError(), kNoError);

  // Deleting the current context leaves none current.
  const HGLRC current = newContext(dc);
  ASSERT_TRUE(wglMakeCurrent(dc, current));
  forgetContext(current);
  EXPECT_TRUE(wglDeleteContext(current));
  EXPECT_EQ(glGetString(GL_RENDERER), nullptr);
  EXPECT_FALSE(wglMakeCurrent(dc, current));

  // The pbuffer still works with the contexts that are left.
  ASSERT_TRUE(wglMakeCurrent(dc, windowContext_));
  EXPECT_EQ(glGetError(), kNoError);
}

TEST_F(WGLTest, RefusesForeignAndUnsuitableHandles) {
  // Sharing succeeds between two live contexts. A null handle is refused, and so is a device
  // context cast to a context handle, which shows that handles are checked for their kind.
  EXPECT_TRUE(wglShareLists(windowContext_, newContext(windowDC_)));
  EXPECT_FALSE(wglShareLists(windowContext_, nullptr));
  EXPECT_FALSE(wglShareLists(reinterpret_cast<HGLRC>(windowDC_), windowContext_));

  // Pbuffers: the window's format, empty sizes, unknown attributes.
  const int format = chooseFormat(1, 4, Vendor::kATI);
  const int noAttributes[] = {0, 0};
  const int unknown[] = {0x2034 /* WGL_PBUFFER_WIDTH_ARB */, 1, 0, 0};
  // Each call below spoils one argument: the window's format number, zero width, negative height,
  // an attribute the list may not contain, and no device context.
  EXPECT_EQ(createPbuffer_(windowDC_, 1, 4, 4, noAttributes), nullptr);
  EXPECT_EQ(createPbuffer_(windowDC_, format, 0, 4, noAttributes), nullptr);
  EXPECT_EQ(createPbuffer_(windowDC_, format, 4, -1, noAttributes), nullptr);
  EXPECT_EQ(createPbuffer_(windowDC_, format, 4, 4, unknown), nullptr);
  EXPECT_EQ(createPbuffer_(nullptr, format, 4, 4, noAttributes), nullptr);
  // 1 << 20 is 1048576 pixels, a valid positive number that exceeds what the driver can allocate,
  // so this failure arises later than the argument checks above. The null attribute list is not
  // the cause: WGLExitTest creates a pbuffer with one.
  EXPECT_EQ(createPbuffer_(windowDC_, format, 1 << 20, 1, nullptr), nullptr) << "too wide";
  ASSERT_NE(glGetString(GL_RENDERER), nullptr);
  EXPECT_EQ(glGetError(), kNoError) << "the stand-in's failures stay out of the context";

  // A window without a pixel format takes no context.
  const HWND bare =
      CreateWindowExA(0, kClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(wglCreateContext(GetDC(bare)), nullptr);
  // The context is good but the window has no pixel format. As with a dead device context, the
  // failure also drops the context that was current before.
  EXPECT_FALSE(wglMakeCurrent(GetDC(bare), windowContext_));
  EXPECT_EQ(glGetString(GL_RENDERER), nullptr);
  DestroyWindow(bare);

  EXPECT_EQ(wglCreateContext(nullptr), nullptr);
  EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
}

// The OpenGL back end never destroys its last window, contexts and pbuffer:
// exiting with them alive is clean (under the sanitizers, leak-free).
TEST(WGLExitTest, ExitingWithEverythingAliveIsClean) {
  // The threadsafe style starts the test program again for the child instead of continuing from a
  // fork, so the child opens the display and driver itself and inherits no GL state from earlier
  // tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit runs static destructors while the window, contexts and pbuffer are alive and one
  // context is current. Exit code 0 requires that the pbuffer became current and GL reported no
  // error, and the pattern "^$" requires that nothing was written to stderr.
  EXPECT_EXIT(
      {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = kClassName;
        RegisterClassA(&windowClass);
        const HWND window = CreateWindowExA(0, kClassName, kClassName, WS_POPUP, 0, 0, 10, 10,
                                            nullptr, nullptr, nullptr, nullptr);
        const HDC dc = GetDC(window);
        PIXELFORMATDESCRIPTOR descriptor{};
        descriptor.dwFlags = PFD_SUPPORT_OPENGL;
        SetPixelFormat(dc, ChoosePixelFormat(dc, &descriptor), &descriptor);
        wglMakeCurrent(dc, wglCreateContext(dc));
        const std::vector<int> list = pixelFormatAttributes(2, 4, Vendor::kATI);
        int format = 0;
        UINT count = 0;
        reinterpret_cast<PFNWGLCHOOSEPIXELFORMATARBPROC>(wglGetProcAddress(
            "wglChoosePixelFormatARB"))(dc, list.data(), nullptr, 1, &format, &count);
        const HPBUFFERARB pbuffer = reinterpret_cast<PFNWGLCREATEPBUFFERARBPROC>(
            wglGetProcAddress("wglCreatePbufferARB"))(dc, format, 8, 8, nullptr);
        const HDC pbufferDC = reinterpret_cast<PFNWGLGETPBUFFERDCARBPROC>(
            wglGetProcAddress("wglGetPbufferDCARB"))(pbuffer);
        const bool drawing = wglMakeCurrent(pbufferDC, wglCreateContext(pbufferDC));
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
        std::exit(drawing && glGetError() == GL_NO_ERROR ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
