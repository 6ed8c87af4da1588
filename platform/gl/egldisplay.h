// The process's one EGL layer, under the WGL stand-in (platform/wgl/wgl.h) and
// the Direct3D 9 stand-in.
//
// libEGL is loaded at run time, never linked, so that the CPU back end runs
// where there is no OpenGL at all. The first use opens one display: a
// hardware device of EGL's device platform where there is one, else Mesa's
// surfaceless platform, else the default display; the first of them that
// gives a working OpenGL context (compatibility profile) is kept for the
// life of the process, with a root context that every context made here
// shares its objects with (EGL shares objects only at creation). Opening it
// also fills the GL 1.1 table (platform/gl/glapi.h) and the table of newer
// entry points (platform/gl/glextapi.h).
//
// Contexts are made current without a surface: they draw into whatever
// framebuffer object is bound (none at first). Everything here runs on one
// thread, the one that opened the display.
#ifndef KESTREL_PLATFORM_GL_EGLDISPLAY_H
#define KESTREL_PLATFORM_GL_EGLDISPLAY_H

#include <string>
#include <vector>

#include "platform/gl/glapi.h"

namespace kestrel_platform {

// Whether the process has an OpenGL display. The first call opens it; every
// later call answers the same. Prints nothing: a missing library, display
// or context only makes the answer false (eglFailureReason says why), and
// the back ends report it.
bool hasGLDisplay();

// Why the last EGL step failed, e.g. "eglInitialize failed: EGL_NOT_INITIALIZED
// (0x3001)"; empty while nothing has failed.
const char* eglFailureReason();

// The machine's EGL devices (EGL_EXT_device_enumeration), in EGL's order,
// each named by its DRM device file, or "software" for Mesa's software
// device. Opens no display. False when libEGL cannot be loaded or lacks
// device enumeration (eglFailureReason says why).
//
// When VXR_DEVICE holds an index into this list, the display opened is that
// device's (EGL_EXT_platform_device) and no other; an index that is not in
// the list, or not a number, leaves the process without a display, with
// eglFailureReason saying so.
bool eglDevices(std::vector<std::string>& names);

// Whether the space-separated extension `list` (an EGL or GL extension
// string; null counts as empty) names `name` as a whole word.
bool hasExtension(const char* list, const char* name);

// The driver's entry point `name` (GL or EGL, core or extension); null when
// there is no display or the driver has none. A GL entry point may only be
// called while a context is current.
GLProc getGLProcAddress(const char* name);

// An OpenGL context of the display, sharing textures, programs and buffers
// with every other context of the process. Owns the EGL context.
class GLContext {
 public:
  GLContext() = default;
  // A new context; empty (!valid()) when there is no display or the driver
  // refuses one.
  static GLContext create();
  // Destroys the context; if it is current, no context is current afterwards.
  ~GLContext();
  GLContext(GLContext&& other) noexcept;
  GLContext& operator=(GLContext&& other) noexcept;
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  bool valid() const { return handle_ != nullptr; }
  // Makes this context current (costs nothing if it already is). On failure
  // returns false and the previous context stays current.
  bool makeCurrent() const;
  bool isCurrent() const;

 private:
  explicit GLContext(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Makes no context current. False only when EGL refuses.
bool releaseCurrentContext();

// Makes the root context current: for work on shared objects (textures)
// that belongs to no context of the back ends, so that it leaves their state
// and error flags alone. False when there is no display.
bool makeRootContextCurrent();

// Remembers the current context (or none) and makes it current again when
// destroyed. The remembered context must outlive the object.
class CurrentContextRestorer {
 public:
  CurrentContextRestorer();
  ~CurrentContextRestorer();
  CurrentContextRestorer(const CurrentContextRestorer&) = delete;
  CurrentContextRestorer& operator=(const CurrentContextRestorer&) = delete;

 private:
  void* saved_;
};

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_GL_EGLDISPLAY_H
