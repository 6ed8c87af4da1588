#include "platform/win32/win32.h"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/egldisplay.h"
#include "platform/wgl/wglformat.h"
#include "platform/win32/devicecontext.h"

// A window: nothing is shown; it has a procedure to send messages to and
// its own device context.
struct HWND__ {
  WNDPROC procedure;
  ATOM classAtom;
  HDC__ dc;
  LONG_PTR userData = 0;  // GWLP_USERDATA
};

namespace {

struct WindowClass {
  std::string name;
  ATOM atom;
  WNDPROC procedure;
};

struct Registry {
  std::vector<WindowClass> classes;
  ATOM nextAtom = 0xC000;  // where Windows numbers registered classes from
  std::vector<std::unique_ptr<HWND__>> windows;
  std::vector<HDC> deviceContexts;
  HDC currentDeviceContext = nullptr;
  // The thread's queue holds at most the one quit message that matters.
  bool quitPosted = false;
  int quitExitCode = 0;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Distinct addresses that stand for the module and the stock icon and cursor.
char gModuleToken;
char gIconToken;
char gCursorToken;
// The desktop window's handle: an object that no registry holds, so that
// every call that needs a window of this layer refuses it.
HWND__ gDesktopWindow{nullptr, 0, HDC__{}};

// A class name below 0x10000 is an atom (MAKEINTATOM), as on Windows.
bool isAtom(const char* name) { return reinterpret_cast<std::uintptr_t>(name) < 0x10000; }

// Class names match without regard to case, as on Windows.
WindowClass* findClass(const char* name) {
  if (name == nullptr) return nullptr;
  for (WindowClass& c : registry().classes) {
    if (isAtom(name) ? c.atom == reinterpret_cast<std::uintptr_t>(name)
                     : strcasecmp(c.name.c_str(), name) == 0) {
      return &c;
    }
  }
  return nullptr;
}

std::vector<std::unique_ptr<HWND__>>::iterator findWindow(HWND window) {
  auto& windows = registry().windows;
  return std::find_if(windows.begin(), windows.end(),
                      [window](const std::unique_ptr<HWND__>& w) { return w.get() == window; });
}

bool isWindow(HWND window) { return findWindow(window) != registry().windows.end(); }

}  // namespace

namespace kestrel_platform {

void registerDeviceContext(HDC dc) { registry().deviceContexts.push_back(dc); }

void unregisterDeviceContext(HDC dc) {
  auto& dcs = registry().deviceContexts;
  dcs.erase(std::remove(dcs.begin(), dcs.end(), dc), dcs.end());
  if (registry().currentDeviceContext == dc) registry().currentDeviceContext = nullptr;
}

bool isDeviceContext(HDC dc) {
  const auto& dcs = registry().deviceContexts;
  return dc != nullptr && std::find(dcs.begin(), dcs.end(), dc) != dcs.end();
}

HDC currentDeviceContext() { return registry().currentDeviceContext; }

bool takeQuitMessage(int* exitCode) {
  Registry& r = registry();
  if (!r.quitPosted) return false;
  if (exitCode != nullptr) *exitCode = r.quitExitCode;
  r.quitPosted = false;
  return true;
}

void setCurrentDeviceContext(HDC dc) { registry().currentDeviceContext = dc; }

namespace {
std::string& lastFailure() {
  static std::string text;
  return text;
}
}  // namespace

const char* lastFailureReason() { return lastFailure().c_str(); }

void setLastFailureReason(const std::string& reason) { lastFailure() = reason; }

}  // namespace kestrel_platform

// Only the program's own module is known: a named module has no handle here.
HINSTANCE GetModuleHandleA(const char* moduleName) {
  return moduleName == nullptr ? reinterpret_cast<HINSTANCE>(&gModuleToken) : nullptr;
}

// Only the stock icon and cursor exist; there are no resources to load.
HICON LoadIconA(HINSTANCE, const char* name) {
  return name == IDI_APPLICATION ? reinterpret_cast<HICON>(&gIconToken) : nullptr;
}

HCURSOR LoadCursorA(HINSTANCE, const char* name) {
  return name == IDC_ARROW ? reinterpret_cast<HCURSOR>(&gCursorToken) : nullptr;
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
      isAtom(windowClass->lpszClassName) || windowClass->lpfnWndProc == nullptr ||
      findClass(windowClass->lpszClassName) != nullptr) {
    return 0;
  }
  Registry& r = registry();
  const ATOM atom = r.nextAtom++;
  r.classes.push_back(WindowClass{windowClass->lpszClassName, atom, windowClass->lpfnWndProc});
  return atom;
}

BOOL UnregisterClassA(const char* className, HINSTANCE) {
  const WindowClass* c = findClass(className);
  if (c == nullptr) return 0;
  Registry& r = registry();
  const ATOM atom = c->atom;
  // As on Windows, a class with windows stays registered.
  for (const auto& w : r.windows) {
    if (w->classAtom == atom) return 0;
  }
  r.classes.erase(r.classes.begin() + (c - r.classes.data()));
  return 1;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
  const WindowClass* c = findClass(className);
  if (c == nullptr) return nullptr;
  // The windows exist only to carry OpenGL device contexts; without an
  // OpenGL display there is nothing they could be used for.
  if (!kestrel_platform::hasGLDisplay()) {
    kestrel_platform::setLastFailureReason(std::string("no OpenGL display: ") +
                                           kestrel_platform::eglFailureReason());
    return nullptr;
  }

  Registry& r = registry();
  r.windows.push_back(std::unique_ptr<HWND__>(new HWND__{c->procedure, c->atom, HDC__{}}));
  HWND window = r.windows.back().get();
  window->dc.window = window;
  window->dc.width = width;
  window->dc.height = height;
  kestrel_platform::registerDeviceContext(&window->dc);

  CREATESTRUCTA creation{
      param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG_PTR>(style),
      windowName, className, exStyle};
  // No WM_NCCREATE: the back ends' procedures only look at WM_CREATE.
  const LRESULT result =
      window->procedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&creation));
  if (!isWindow(window)) return nullptr;
  if (result == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

BOOL DestroyWindow(HWND window) {
  if (!isWindow(window)) return 0;
  window->procedure(window, WM_DESTROY, 0, 0);
  const auto it = findWindow(window);
  if (it == registry().windows.end()) return 1;  // the procedure destroyed it
  kestrel_platform::unregisterDeviceContext(&window->dc);
  registry().windows.erase(it);
  return 1;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

HWND GetDesktopWindow() { return &gDesktopWindow; }

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  if (index != GWLP_USERDATA || !isWindow(window)) return 0;
  const LONG_PTR previous = window->userData;
  window->userData = value;
  return previous;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  if (index != GWLP_USERDATA || !isWindow(window)) return 0;
  return window->userData;
}

// A second quit message before the first is collected replaces its exit
// code.
void PostQuitMessage(int exitCode) {
  Registry& r = registry();
  r.quitPosted = true;
  r.quitExitCode = exitCode;
}

// There is no screen: only windows have device contexts.
HDC GetDC(HWND window) { return isWindow(window) ? &window->dc : nullptr; }

int ReleaseDC(HWND window, HDC dc) { return isWindow(window) && dc == &window->dc ? 1 : 0; }

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor) {
  if (!kestrel_platform::isDeviceContext(dc) || dc->window == nullptr || descriptor == nullptr) {
    return 0;
  }
  const bool openGLRGBA =
      (descriptor->dwFlags & PFD_SUPPORT_OPENGL) != 0 && descriptor->iPixelType == PFD_TYPE_RGBA;
  return openGLRGBA ? kestrel_platform::kWindowPixelFormat : 0;
}

// As on Windows, a device context's pixel format is set once; setting the
// same one again succeeds.
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*) {
  if (!kestrel_platform::isDeviceContext(dc)) return 0;
  if (dc->pixelFormat != 0) return dc->pixelFormat == format ? 1 : 0;
  if (dc->window == nullptr || format != kestrel_platform::kWindowPixelFormat) return 0;
  dc->pixelFormat = format;
  return 1;
}
