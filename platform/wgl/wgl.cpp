#include "platform/wgl/wgl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gl/egldisplay.h"
#include "platform/gl/glextapi.h"
#include "platform/wgl/wglformat.h"
#include "platform/win32/devicecontext.h"

using kestrel_platform::PbufferFormat;

const GLenum kPbufferDrawBuffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                       GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};

// A WGL context: a context of the platform's EGL layer.
struct HGLRC__ {
  kestrel_platform::GLContext gl;
  GLuint boundFramebuffer = 0;  // the framebuffer object bound in this context
  bool viewportSet = false;     // set on the first wglMakeCurrent, as WGL does
};

// A float pbuffer: one texture per output, and a framebuffer object with
// them attached for each context it has been current with (framebuffer
// objects are not shared between contexts).
struct HPBUFFERARB__ {
  struct Framebuffer {
    HGLRC context;
    GLuint name;
  };
  HDC__ dc;
  PbufferFormat format{};
  GLuint textures[kestrel_platform::kMaxPbufferOutputs] = {};
  std::vector<Framebuffer> framebuffers;
};

namespace {

// The table of entry points with the framebuffer-object functions the
// stand-in calls; null when there is no display or the driver lacks one of
// them (then no pbuffer can be made current).
const kestrel_platform::GLExtFunctionTable* framebufferAPI() {
  const kestrel_platform::GLExtFunctionTable& gl = kestrel_platform::gGLExtAPI;
  const bool complete = gl.GenFramebuffers && gl.DeleteFramebuffers && gl.BindFramebuffer &&
                        gl.FramebufferTexture2D && gl.CheckFramebufferStatus;
  return complete ? &gl : nullptr;
}

struct State {
  std::vector<std::unique_ptr<HGLRC__>> contexts;
  std::vector<std::unique_ptr<HPBUFFERARB__>> pbuffers;
  HGLRC current = nullptr;
};

// Never destroyed: contexts and pbuffers still alive at exit are left to the
// driver, rather than destroyed while the process exits, when the driver's
// own clean-up may already have run.
State& state() {
  static State* const instance = new State;
  return *instance;
}

template <typename T>
auto findOwned(std::vector<std::unique_ptr<T>>& owned, const T* object) {
  return std::find_if(owned.begin(), owned.end(),
                      [object](const std::unique_ptr<T>& o) { return o.get() == object; });
}

bool isContext(HGLRC context) {
  return context != nullptr && findOwned(state().contexts, context) != state().contexts.end();
}

HPBUFFERARB__* findPbuffer(HPBUFFERARB pbuffer) {
  const auto it = findOwned(state().pbuffers, pbuffer);
  return pbuffer != nullptr && it != state().pbuffers.end() ? it->get() : nullptr;
}

void makeNothingCurrent() {
  kestrel_platform::releaseCurrentContext();
  state().current = nullptr;
  kestrel_platform::setCurrentDeviceContext(nullptr);
}

// The framebuffer object of (pbuffer, current context), made and left bound
// on first use; 0 when the driver cannot make it.
GLuint framebufferFor(HPBUFFERARB__& pbuffer, HGLRC context) {
  for (const auto& f : pbuffer.framebuffers) {
    if (f.context == context) return f.name;
  }
  const kestrel_platform::GLExtFunctionTable* api = framebufferAPI();
  if (api == nullptr) return 0;
  GLuint name = 0;
  api->GenFramebuffers(1, &name);
  if (name == 0) return 0;
  api->BindFramebuffer(GL_FRAMEBUFFER, name);
  context->boundFramebuffer = name;
  for (int i = 0; i < pbuffer.format.outputs; ++i) {
    api->FramebufferTexture2D(GL_FRAMEBUFFER, kPbufferDrawBuffers[i], GL_TEXTURE_2D,
                              pbuffer.textures[i], 0);
  }
  if (api->CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    api->DeleteFramebuffers(1, &name);
    context->boundFramebuffer = 0;
    return 0;
  }
  pbuffer.framebuffers.push_back({context, name});
  return name;
}

// Makes the pbuffer's textures, in the root context so that the back ends'
// contexts keep their bindings and error flags.
bool createPbufferTextures(HPBUFFERARB__& pbuffer) {
  kestrel_platform::CurrentContextRestorer restore;
  if (!kestrel_platform::makeRootContextCurrent()) return false;
  // Errors of the root context are the stand-in's own; start from none.
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  // Three components are stored as four: there is no 32-bit float RGB
  // format that every driver can render to.
  const int components = pbuffer.format.components;
  const GLint internalFormat = components == 1 ? GL_R32F : components == 2 ? GL_RG32F : GL_RGBA32F;
  const GLenum format = components == 1 ? GL_RED : components == 2 ? GL_RG : GL_RGBA;
  const int outputs = pbuffer.format.outputs;
  glGenTextures(outputs, pbuffer.textures);
  for (int i = 0; i < outputs; ++i) {
    glBindTexture(GL_TEXTURE_2D, pbuffer.textures[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, pbuffer.dc.width, pbuffer.dc.height, 0, format,
                 GL_FLOAT, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(outputs, pbuffer.textures);
    std::fill(std::begin(pbuffer.textures), std::end(pbuffer.textures), 0u);
    return false;
  }
  return true;
}

// Pbuffer attributes: the render-texture ones only matter to
// wglBindTexImageARB, which the stand-in does not offer, and the size asked
// for is always made or refused, so WGL_PBUFFER_LARGEST_ARB changes nothing.
bool knownPbufferAttributes(const int* attributes) {
  for (const int* p = attributes; p != nullptr && p[0] != 0; p += 2) {
    switch (p[0]) {
      case WGL_TEXTURE_FORMAT_ARB:
      case WGL_TEXTURE_TARGET_ARB:
      case WGL_MIPMAP_TEXTURE_ARB:
      case WGL_PBUFFER_LARGEST_ARB:
        break;
      default:
        return false;
    }
  }
  return true;
}

// KESTREL_WGL_NO_FLOAT_PBUFFERS (set, not empty) makes the layer offer no
// float pixel format, as WGL does on a display without float visuals (Wine
// on Xvfb): the OpenGL back end's framebuffer-object path then runs here.
bool floatPbuffersOffered() {
  const char* none = std::getenv("KESTREL_WGL_NO_FLOAT_PBUFFERS");
  return none == nullptr || *none == '\0';
}

BOOL choosePixelFormatARB(HDC dc, const int* intAttribs, const float* floatAttribs, UINT maxFormats,
                          int* formats, UINT* formatCount) {
  if (!kestrel_platform::isDeviceContext(dc) || formatCount == nullptr ||
      (maxFormats > 0 && formats == nullptr)) {
    return 0;
  }
  *formatCount = 0;
  if (!floatPbuffersOffered()) return 1;
  PbufferFormat format{};
  switch (kestrel_platform::choosePbufferFormat(intAttribs, floatAttribs, &format)) {
    case kestrel_platform::FormatChoice::kInvalid:
      return 0;
    case kestrel_platform::FormatChoice::kNone:
      return 1;
    case kestrel_platform::FormatChoice::kFound:
      if (maxFormats > 0) {
        formats[0] = kestrel_platform::pbufferPixelFormat(format);
        *formatCount = 1;
      }
      return 1;
  }
  return 0;
}

HPBUFFERARB createPbufferARB(HDC dc, int pixelFormat, int width, int height, const int* attribs) {
  PbufferFormat format{};
  if (!kestrel_platform::isDeviceContext(dc) ||
      !kestrel_platform::decodePbufferPixelFormat(pixelFormat, &format) || width <= 0 ||
      height <= 0 || !knownPbufferAttributes(attribs)) {
    return nullptr;
  }
  std::unique_ptr<HPBUFFERARB__> pbuffer(new HPBUFFERARB__);
  pbuffer->format = format;
  pbuffer->dc.pbuffer = pbuffer.get();
  pbuffer->dc.pixelFormat = pixelFormat;
  pbuffer->dc.width = width;
  pbuffer->dc.height = height;
  if (!createPbufferTextures(*pbuffer)) return nullptr;
  kestrel_platform::registerDeviceContext(&pbuffer->dc);
  state().pbuffers.push_back(std::move(pbuffer));
  return state().pbuffers.back().get();
}

HDC getPbufferDCARB(HPBUFFERARB pbuffer) {
  HPBUFFERARB__* p = findPbuffer(pbuffer);
  return p != nullptr ? &p->dc : nullptr;
}

// The device context lives as long as its pbuffer; releasing it only checks
// that it is the pbuffer's.
int releasePbufferDCARB(HPBUFFERARB pbuffer, HDC dc) {
  HPBUFFERARB__* p = findPbuffer(pbuffer);
  return p != nullptr && dc == &p->dc ? 1 : 0;
}

BOOL destroyPbufferARB(HPBUFFERARB pbuffer) {
  HPBUFFERARB__* p = findPbuffer(pbuffer);
  if (p == nullptr) return 0;
  {
    kestrel_platform::CurrentContextRestorer restore;
    // Each framebuffer object is deleted in its own context.
    const kestrel_platform::GLExtFunctionTable* api = framebufferAPI();
    for (const auto& f : p->framebuffers) {
      if (api != nullptr && f.context->gl.makeCurrent()) {
        api->DeleteFramebuffers(1, &f.name);
        if (f.context->boundFramebuffer == f.name) f.context->boundFramebuffer = 0;
      }
    }
    if (kestrel_platform::makeRootContextCurrent()) {
      glDeleteTextures(p->format.outputs, p->textures);
    }
  }
  // A context current on the pbuffer stays current, drawing to nothing.
  kestrel_platform::unregisterDeviceContext(&p->dc);
  state().pbuffers.erase(findOwned(state().pbuffers, p));
  return 1;
}

// The pbuffer's buffers are textures already, but WGL's render-to-texture
// binding is not offered: the back ends copy the pbuffer into their own
// textures instead, and only fetch these two entry points.
BOOL bindTexImageARB(HPBUFFERARB, int) { return 0; }
BOOL releaseTexImageARB(HPBUFFERARB, int) { return 0; }

}  // namespace

HGLRC wglCreateContext(HDC dc) {
  if (!kestrel_platform::isDeviceContext(dc) || dc->pixelFormat == 0) return nullptr;
  kestrel_platform::GLContext gl = kestrel_platform::GLContext::create();
  if (!gl.valid()) return nullptr;
  state().contexts.push_back(std::unique_ptr<HGLRC__>(new HGLRC__{std::move(gl)}));
  return state().contexts.back().get();
}

BOOL wglDeleteContext(HGLRC context) {
  State& s = state();
  const auto it = findOwned(s.contexts, context);
  if (context == nullptr || it == s.contexts.end()) return 0;
  const bool wasCurrent = context->gl.isCurrent();
  // Framebuffer objects belong to their context: delete them in it (a
  // driver may keep them in the shared state otherwise).
  const kestrel_platform::GLExtFunctionTable* api = framebufferAPI();
  bool hasFramebuffers = false;
  for (const auto& p : s.pbuffers) {
    for (const auto& f : p->framebuffers) hasFramebuffers |= f.context == context;
  }
  if (hasFramebuffers && api != nullptr) {
    std::optional<kestrel_platform::CurrentContextRestorer> restore;
    if (!wasCurrent) restore.emplace();
    if (context->gl.makeCurrent()) {
      for (const auto& p : s.pbuffers) {
        for (const auto& f : p->framebuffers) {
          if (f.context == context) api->DeleteFramebuffers(1, &f.name);
        }
      }
    }
  }
  for (const auto& p : s.pbuffers) {
    auto& fs = p->framebuffers;
    fs.erase(std::remove_if(
                 fs.begin(), fs.end(),
                 [context](const HPBUFFERARB__::Framebuffer& f) { return f.context == context; }),
             fs.end());
  }
  // As WGL does, deleting the current context leaves none current.
  if (wasCurrent) {
    makeNothingCurrent();
  } else if (s.current == context) {
    s.current = nullptr;
    kestrel_platform::setCurrentDeviceContext(nullptr);
  }
  s.contexts.erase(it);
  return 1;
}

BOOL wglMakeCurrent(HDC dc, HGLRC context) {
  State& s = state();
  if (context == nullptr) {
    makeNothingCurrent();
    return 1;
  }
  if (context == s.current && dc == kestrel_platform::currentDeviceContext() &&
      context->gl.isCurrent()) {
    return 1;
  }
  // As WGL does, a failure leaves no context current.
  if (!isContext(context) || !kestrel_platform::isDeviceContext(dc) || dc->pixelFormat == 0 ||
      !context->gl.makeCurrent()) {
    makeNothingCurrent();
    return 0;
  }
  s.current = context;
  kestrel_platform::setCurrentDeviceContext(nullptr);
  GLuint framebuffer = 0;
  if (dc->pbuffer != nullptr) {
    framebuffer = framebufferFor(*dc->pbuffer, context);
    if (framebuffer == 0) {
      makeNothingCurrent();
      return 0;
    }
  }
  if (context->boundFramebuffer != framebuffer) {
    framebufferAPI()->BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    context->boundFramebuffer = framebuffer;
  }
  if (!context->viewportSet) {
    glViewport(0, 0, dc->width, dc->height);
    context->viewportSet = true;
  }
  kestrel_platform::setCurrentDeviceContext(dc);
  return 1;
}

BOOL wglShareLists(HGLRC shared, HGLRC context) {
  return isContext(shared) && isContext(context) ? 1 : 0;
}

PROC wglGetProcAddress(const char* name) {
  if (name == nullptr) return nullptr;
  static const struct {
    const char* name;
    PROC proc;
  } kOwn[] = {
      {"wglChoosePixelFormatARB", reinterpret_cast<PROC>(&choosePixelFormatARB)},
      {"wglCreatePbufferARB", reinterpret_cast<PROC>(&createPbufferARB)},
      {"wglGetPbufferDCARB", reinterpret_cast<PROC>(&getPbufferDCARB)},
      {"wglReleasePbufferDCARB", reinterpret_cast<PROC>(&releasePbufferDCARB)},
      {"wglDestroyPbufferARB", reinterpret_cast<PROC>(&destroyPbufferARB)},
      {"wglBindTexImageARB", reinterpret_cast<PROC>(&bindTexImageARB)},
      {"wglReleaseTexImageARB", reinterpret_cast<PROC>(&releaseTexImageARB)},
  };
  for (const auto& own : kOwn) {
    if (std::strcmp(own.name, name) == 0) return own.proc;
  }
  // Unlike WGL, the GL dispatch library may answer any "gl" name with a stub
  // that does nothing when the driver lacks the function: the extension
  // string, not a null entry point, says what the driver offers.
  return kestrel_platform::getGLProcAddress(name);
}
