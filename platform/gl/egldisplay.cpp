#include "platform/gl/egldisplay.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gl/extensionlist.h"
#include "platform/gl/glextapi.h"

// The libraries are compile-time constants: nothing from outside the
// program chooses which library it loads. A test build names a missing
// EGL library to exercise the path without a display.
#ifndef KESTREL_EGL_LIBRARY
#define KESTREL_EGL_LIBRARY "libEGL.so.1"
#endif

namespace kestrel_platform {
namespace {

// Where eglGetProcAddress may not return core GL functions, they are taken
// from the GL dispatch library instead, in this order.
constexpr const char* kGLLibraries[] = {"libOpenGL.so.0", "libGL.so.1"};

// The EGL functions the layer calls.
struct EGLFunctions {
  PFNEGLGETPROCADDRESSPROC GetProcAddress;
  PFNEGLGETERRORPROC GetError;
  PFNEGLQUERYSTRINGPROC QueryString;
  PFNEGLGETDISPLAYPROC GetDisplay;
  PFNEGLINITIALIZEPROC Initialize;
  PFNEGLTERMINATEPROC Terminate;
  PFNEGLBINDAPIPROC BindAPI;
  PFNEGLCREATECONTEXTPROC CreateContext;
  PFNEGLDESTROYCONTEXTPROC DestroyContext;
  PFNEGLMAKECURRENTPROC MakeCurrent;
  PFNEGLGETCURRENTCONTEXTPROC GetCurrentContext;
  // Extensions; null when the library lacks them.
  PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplayEXT;
  PFNEGLQUERYDEVICESEXTPROC QueryDevicesEXT;
  PFNEGLQUERYDEVICESTRINGEXTPROC QueryDeviceStringEXT;
};

struct Layer {
  bool attempted = false;
  bool open = false;
  void* library = nullptr;
  void* glLibrary = nullptr;
  bool glLibrarySearched = false;
  bool getAllProcAddresses = false;
  EGLFunctions egl{};
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext root = EGL_NO_CONTEXT;
  char failure[256] = "";
};

Layer& layer() {
  static Layer instance;
  return instance;
}

// The context this thread made current through the layer; every change of
// the current context goes through makeCurrentRaw, so it is exact.
thread_local EGLContext tCurrent = EGL_NO_CONTEXT;

template <typename T>
T symbol(void* library, const char* name) {
  return reinterpret_cast<T>(dlsym(library, name));
}

const char* eglErrorName(EGLint code) {
  switch (code) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
      return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
      return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
      return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
      return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
      return "EGL_CONTEXT_LOST";
    default:
      return "unknown EGL error";
  }
}

// Records a failure that is not an EGL error. Returns false for the caller
// to return.
bool fail(const char* reason) {
  std::snprintf(layer().failure, sizeof layer().failure, "%s", reason);
  return false;
}

// The one place EGL errors are translated: records that `call` failed,
// with EGL's error code. Returns false for the caller to return.
bool eglFailed(const char* call) {
  const EGLint code = layer().egl.GetError();
  std::snprintf(layer().failure, sizeof layer().failure, "%s failed: %s (0x%04X)", call,
                eglErrorName(code), static_cast<unsigned>(code));
  return false;
}

bool loadEGL(Layer& l) {
  if (l.library != nullptr) return true;  // listing the devices loaded it first
  l.library = dlopen(KESTREL_EGL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (l.library == nullptr) return fail("cannot load " KESTREL_EGL_LIBRARY);
  EGLFunctions& e = l.egl;
  e.GetProcAddress = symbol<PFNEGLGETPROCADDRESSPROC>(l.library, "eglGetProcAddress");
  e.GetError = symbol<PFNEGLGETERRORPROC>(l.library, "eglGetError");
  e.QueryString = symbol<PFNEGLQUERYSTRINGPROC>(l.library, "eglQueryString");
  e.GetDisplay = symbol<PFNEGLGETDISPLAYPROC>(l.library, "eglGetDisplay");
  e.Initialize = symbol<PFNEGLINITIALIZEPROC>(l.library, "eglInitialize");
  e.Terminate = symbol<PFNEGLTERMINATEPROC>(l.library, "eglTerminate");
  e.BindAPI = symbol<PFNEGLBINDAPIPROC>(l.library, "eglBindAPI");
  e.CreateContext = symbol<PFNEGLCREATECONTEXTPROC>(l.library, "eglCreateContext");
  e.DestroyContext = symbol<PFNEGLDESTROYCONTEXTPROC>(l.library, "eglDestroyContext");
  e.MakeCurrent = symbol<PFNEGLMAKECURRENTPROC>(l.library, "eglMakeCurrent");
  e.GetCurrentContext = symbol<PFNEGLGETCURRENTCONTEXTPROC>(l.library, "eglGetCurrentContext");
  if (!e.GetProcAddress || !e.GetError || !e.QueryString || !e.GetDisplay || !e.Initialize ||
      !e.Terminate || !e.BindAPI || !e.CreateContext || !e.DestroyContext || !e.MakeCurrent ||
      !e.GetCurrentContext) {
    return fail(KESTREL_EGL_LIBRARY " lacks EGL 1.4 functions");
  }
  e.GetPlatformDisplayEXT = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      e.GetProcAddress("eglGetPlatformDisplayEXT"));
  e.QueryDevicesEXT =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(e.GetProcAddress("eglQueryDevicesEXT"));
  e.QueryDeviceStringEXT =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(e.GetProcAddress("eglQueryDeviceStringEXT"));
  return true;
}

// Looks `name` up without opening the display (the display's opening uses it).
GLProc lookupProc(const char* name) {
  Layer& l = layer();
  if (!l.getAllProcAddresses) {
    // eglGetProcAddress need not answer core functions here: take them from
    // the GL library, and only extensions from EGL.
    if (!l.glLibrarySearched) {
      l.glLibrarySearched = true;
      for (const char* library : kGLLibraries) {
        if ((l.glLibrary = dlopen(library, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
      }
    }
    if (l.glLibrary != nullptr) {
      if (const GLProc proc = symbol<GLProc>(l.glLibrary, name)) return proc;
    }
  }
  return l.egl.GetProcAddress(name);
}

bool makeCurrentRaw(EGLContext context) {
  if (tCurrent == context) return true;
  Layer& l = layer();
  if (!l.egl.MakeCurrent(l.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    eglFailed("eglMakeCurrent");
    tCurrent = l.egl.GetCurrentContext();
    return false;
  }
  tCurrent = context;
  return true;
}

// Makes the root context of an initialised display; on success it is the
// layer's root, not current, and gGL and gGLExtAPI are filled.
bool makeRoot(Layer& l, EGLDisplay display, bool clientGetAll) {
  const char* extensions = l.egl.QueryString(display, EGL_EXTENSIONS);
  if (!hasExtension(extensions, "EGL_KHR_no_config_context") ||
      !hasExtension(extensions, "EGL_KHR_surfaceless_context")) {
    return fail("display lacks EGL_KHR_no_config_context or EGL_KHR_surfaceless_context");
  }
  if (!l.egl.BindAPI(EGL_OPENGL_API)) return eglFailed("eglBindAPI");
  // No profile attributes: the driver's compatibility profile.
  static const EGLint kAttributes[] = {EGL_NONE};
  const EGLContext root =
      l.egl.CreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, kAttributes);
  if (root == EGL_NO_CONTEXT) return eglFailed("eglCreateContext");
  l.display = display;
  l.getAllProcAddresses =
      clientGetAll || hasExtension(extensions, "EGL_KHR_get_all_proc_addresses");
  bool works = makeCurrentRaw(root);
  if (works && !loadGLAPI(&lookupProc)) {
    works = fail("the OpenGL library lacks OpenGL 1.1 functions");
  }
  if (works) loadGLExtAPI(&lookupProc);
  if (works) {
    const GLubyte* renderer = gGL.GetString(GL_RENDERER);
    if (renderer == nullptr || renderer[0] == '\0') {
      works = fail("the OpenGL context has no renderer");
    }
  }
  makeCurrentRaw(EGL_NO_CONTEXT);
  if (!works) {
    loadGLAPI([](const char*) -> GLProc { return nullptr; });
    loadGLExtAPI([](const char*) -> GLProc { return nullptr; });
    l.egl.DestroyContext(display, root);
    l.display = EGL_NO_DISPLAY;
    return false;
  }
  l.root = root;
  return true;
}

bool tryDisplay(Layer& l, EGLDisplay display, const char* how, bool clientGetAll) {
  if (display == EGL_NO_DISPLAY) return eglFailed(how);
  EGLint major = 0;
  EGLint minor = 0;
  if (!l.egl.Initialize(display, &major, &minor)) return eglFailed("eglInitialize");
  if (makeRoot(l, display, clientGetAll)) return true;
  l.egl.Terminate(display);
  return false;
}

// The client extension string; null when there is none (the query then
// fails with EGL_BAD_DISPLAY, and the error is cleared with it).
const char* clientExtensions(Layer& l) {
  const char* client = l.egl.QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr) l.egl.GetError();
  return client;
}

// Loads libEGL and enumerates its devices (at most 16).
bool queryDevices(Layer& l, std::vector<EGLDeviceEXT>& devices) {
  if (!loadEGL(l)) return false;
  const char* client = clientExtensions(l);
  if (!l.egl.QueryDevicesEXT || !l.egl.QueryDeviceStringEXT || !l.egl.GetPlatformDisplayEXT ||
      !hasExtension(client, "EGL_EXT_device_enumeration") ||
      !hasExtension(client, "EGL_EXT_platform_device")) {
    return fail(KESTREL_EGL_LIBRARY " lacks EGL_EXT_device_enumeration or EGL_EXT_platform_device");
  }
  EGLDeviceEXT found[16];
  EGLint count = 0;
  if (!l.egl.QueryDevicesEXT(16, found, &count)) return eglFailed("eglQueryDevicesEXT");
  devices.assign(found, found + count);
  return true;
}

// The display of the device VXR_DEVICE names (`chosen`), whatever its kind.
bool openChosenDevice(Layer& l, const char* chosen, bool clientGetAll) {
  char reason[160];
  char* end = nullptr;
  const long index = std::strtol(chosen, &end, 10);
  if (*chosen < '0' || *chosen > '9' || *end != '\0') {
    std::snprintf(reason, sizeof reason, "VXR_DEVICE=%s is not a device index", chosen);
    return fail(reason);
  }
  std::vector<EGLDeviceEXT> devices;
  if (!queryDevices(l, devices)) return false;
  if (index >= static_cast<long>(devices.size())) {
    std::snprintf(reason, sizeof reason, "VXR_DEVICE=%s: there is no EGL device %ld (%zu devices)",
                  chosen, index, devices.size());
    return fail(reason);
  }
  return tryDisplay(l, l.egl.GetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[index], nullptr),
                    "eglGetPlatformDisplayEXT", clientGetAll);
}

bool openDisplay(Layer& l) {
  if (!loadEGL(l)) return false;
  const char* client = clientExtensions(l);
  const bool clientGetAll = hasExtension(client, "EGL_KHR_client_get_all_proc_addresses");
  if (const char* chosen = std::getenv("VXR_DEVICE")) return openChosenDevice(l, chosen, clientGetAll);
  const auto platformDisplay = l.egl.GetPlatformDisplayEXT;

  // A hardware device first. Mesa's software device is skipped: where it is
  // the only device, the surfaceless platform gives the same renderer.
  if (platformDisplay && l.egl.QueryDevicesEXT && l.egl.QueryDeviceStringEXT &&
      hasExtension(client, "EGL_EXT_platform_device")) {
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!l.egl.QueryDevicesEXT(16, devices, &count)) count = 0;
    for (EGLint i = 0; i < count; ++i) {
      if (hasExtension(l.egl.QueryDeviceStringEXT(devices[i], EGL_EXTENSIONS),
                       "EGL_MESA_device_software")) {
        continue;
      }
      if (tryDisplay(l, platformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr),
                     "eglGetPlatformDisplayEXT", clientGetAll)) {
        return true;
      }
    }
  }
  if (platformDisplay && hasExtension(client, "EGL_MESA_platform_surfaceless") &&
      tryDisplay(l, platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr),
                 "eglGetPlatformDisplayEXT", clientGetAll)) {
    return true;
  }
  return tryDisplay(l, l.egl.GetDisplay(EGL_DEFAULT_DISPLAY), "eglGetDisplay", clientGetAll);
}

}  // namespace

bool hasExtension(const char* list, const char* name) { return extensionListHas(list, name); }

bool hasGLDisplay() {
  Layer& l = layer();
  if (!l.attempted) {
    l.attempted = true;
    l.open = openDisplay(l);
    if (l.open) l.failure[0] = '\0';
  }
  return l.open;
}

const char* eglFailureReason() { return layer().failure; }

bool eglDevices(std::vector<std::string>& names) {
  Layer& l = layer();
  std::vector<EGLDeviceEXT> devices;
  if (!queryDevices(l, devices)) return false;
  names.clear();
  for (EGLDeviceEXT device : devices) {
    const char* file = l.egl.QueryDeviceStringEXT(device, EGL_DRM_DEVICE_FILE_EXT);
    if (file == nullptr) l.egl.GetError();
    const char* extensions = l.egl.QueryDeviceStringEXT(device, EGL_EXTENSIONS);
    if (extensions == nullptr) l.egl.GetError();
    if (file != nullptr) {
      names.push_back(file);
    } else if (hasExtension(extensions, "EGL_MESA_device_software")) {
      names.push_back("software");
    } else {
      names.push_back("device");
    }
  }
  return true;
}

GLProc getGLProcAddress(const char* name) {
  if (name == nullptr || !hasGLDisplay()) return nullptr;
  return lookupProc(name);
}

GLContext GLContext::create() {
  if (!hasGLDisplay()) return GLContext();
  Layer& l = layer();
  // The client API is the calling thread's; bind it for this creation.
  if (!l.egl.BindAPI(EGL_OPENGL_API)) {
    eglFailed("eglBindAPI");
    return GLContext();
  }
  static const EGLint kAttributes[] = {EGL_NONE};
  const EGLContext context = l.egl.CreateContext(l.display, EGL_NO_CONFIG_KHR, l.root, kAttributes);
  if (context == EGL_NO_CONTEXT) {
    eglFailed("eglCreateContext");
    return GLContext();
  }
  return GLContext(context);
}

GLContext::~GLContext() {
  if (handle_ == nullptr) return;
  if (tCurrent == handle_) makeCurrentRaw(EGL_NO_CONTEXT);
  Layer& l = layer();
  if (!l.egl.DestroyContext(l.display, handle_)) eglFailed("eglDestroyContext");
}

GLContext::GLContext(GLContext&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
}

GLContext& GLContext::operator=(GLContext&& other) noexcept {
  if (this != &other) {
    GLContext old(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool GLContext::makeCurrent() const { return handle_ != nullptr && makeCurrentRaw(handle_); }

bool GLContext::isCurrent() const { return handle_ != nullptr && tCurrent == handle_; }

bool releaseCurrentContext() {
  return tCurrent == EGL_NO_CONTEXT || makeCurrentRaw(EGL_NO_CONTEXT);
}

bool makeRootContextCurrent() { return hasGLDisplay() && makeCurrentRaw(layer().root); }

CurrentContextRestorer::CurrentContextRestorer() : saved_(tCurrent) {}

CurrentContextRestorer::~CurrentContextRestorer() { makeCurrentRaw(saved_); }

}  // namespace kestrel_platform
