// The hidden window the Direct3D device is made for.
#include "runtime/gpu/dx9/dx9runtime.h"

namespace vireo {
namespace {
constexpr char kWindowClassName[] = "DX9Window_Class";
}  // namespace

std::unique_ptr<DX9Window> DX9Window::create() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  // The class belongs to the process, not to one window, and registering the same name twice
  // fails, so later calls skip this.
  static bool classRegistered = false;
  if (!classRegistered) {
    WNDCLASSA windowClass = {};
    windowClass.style = CS_CLASSDC;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassA(&windowClass);
    classRegistered = true;
  }
  // The object exists before its window because its address is the creation parameter that
  // windowProcedure receives during CreateWindowExA.
  std::unique_ptr<DX9Window> window(new DX9Window());
  // On this platform layer a window also needs an OpenGL display: without
  // one there is no window.
  window->hwnd_ = CreateWindowExA(0, kWindowClassName, "DX9 Test", WS_OVERLAPPEDWINDOW, 100, 100,
                                  512, 512, GetDesktopWindow(), nullptr, instance, window.get());
  // hwnd_ is still null here, so the destructor of the discarded object destroys no window.
  if (window->hwnd_ == nullptr) return nullptr;
  return window;
}

DX9Window::~DX9Window() {
  // DestroyWindow sends WM_DESTROY to windowProcedure before it returns, while this object still
  // exists.
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

LRESULT DX9Window::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  // Messages that arrive before WM_CREATE, such as WM_NCCREATE, find null here and take the
  // default handling, which creation needs in order to go on.
  const auto* self = reinterpret_cast<DX9Window*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self != nullptr && message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace vireo
