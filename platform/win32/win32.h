// Stand-in for the few Win32 window and GDI calls the GPU back ends make to
// get a hidden window and a device context for OpenGL (and, for Direct3D 9,
// a window that receives its creation message). Nothing is ever shown: a
// window is a handle-owning object of this layer, and its device context is
// the handle the WGL stand-in (platform/wgl/wgl.h) makes contexts on.
//
// Only what the back ends call is declared; values follow the published
// Win32 ones where a back end passes them.
#ifndef KESTREL_PLATFORM_WIN32_WIN32_H
#define KESTREL_PLATFORM_WIN32_WIN32_H

#include <cstdint>
#include <string>

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using ATOM = WORD;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

struct HWND__;
using HWND = HWND__*;
struct HDC__;
using HDC = HDC__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

// Window creation data handed to the window procedure with WM_CREATE.
struct CREATESTRUCTA {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG_PTR style;
  const char* lpszName;
  const char* lpszClass;
  DWORD dwExStyle;
};

struct PIXELFORMATDESCRIPTOR {
  WORD nSize;
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits, cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift;
  BYTE cAlphaBits, cAlphaShift, cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits;
  BYTE cAccumAlphaBits, cDepthBits, cStencilBits, cAuxBuffers, iLayerType, bReserved;
  DWORD dwLayerMask, dwVisibleMask, dwDamageMask;
};

constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT CS_CLASSDC = 0x0040;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
// The window value SetWindowLongPtrA / GetWindowLongPtrA reach: the user
// data a window's owner keeps with it.
constexpr int GWLP_USERDATA = -21;
constexpr DWORD PFD_DOUBLEBUFFER = 0x00000001u;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x00000004u;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x00000020u;
constexpr BYTE PFD_TYPE_RGBA = 0;
constexpr BYTE PFD_MAIN_PLANE = 0;
// Resource ids passed to LoadIconA / LoadCursorA.
const char* const IDI_APPLICATION = reinterpret_cast<const char*>(32512);
const char* const IDC_ARROW = reinterpret_cast<const char*>(32512);

HINSTANCE GetModuleHandleA(const char* moduleName);
HICON LoadIconA(HINSTANCE instance, const char* name);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
// Registers a class once per name; a second registration of the same name
// fails (returns 0), as on Windows.
ATOM RegisterClassA(const WNDCLASSA* windowClass);
BOOL UnregisterClassA(const char* className, HINSTANCE instance);
// A hidden window of a registered class; its procedure receives WM_CREATE
// with the creation data. Null when the class is unknown or when the layer
// has no display to give the window's device context (no OpenGL here).
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName,
                     DWORD style, int x, int y, int width, int height, HWND parent,
                     HMENU menu, HINSTANCE instance, void* param);
// Sends WM_DESTROY to the window procedure, then destroys the window and
// its device context.
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The desktop window: a handle that stands for the screen, usable as a
// parent. It is not a window of this layer: it has no procedure, device
// context or user data, and cannot be destroyed.
HWND GetDesktopWindow();
// A window's user data (GWLP_USERDATA, 0 until set). Setting returns the
// previous value; another index, or a handle that is not a live window of
// this layer, gets 0 and changes nothing.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
// Posts the quit message with `exitCode` to the thread's message queue.
// There is no message loop here: the posted message is kept until
// kestrel_platform::takeQuitMessage collects it.
void PostQuitMessage(int exitCode);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Window pixel formats: any OpenGL RGBA request gets format 1.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor);
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);

namespace kestrel_platform {

// Whether a quit message has been posted since the last call; if so, its
// exit code goes to *exitCode (when not null) and the message is removed,
// as a message loop would retrieve it.
bool takeQuitMessage(int* exitCode);

// Why the last window, OpenGL context or Direct3D device of this layer could
// not be made, in words (e.g. "no OpenGL display: cannot load libEGL.so.1");
// empty while nothing has failed. It plays the part of GetLastError with
// FormatMessage: a back end that cannot start logs it.
const char* lastFailureReason();
// Sets what lastFailureReason answers; called by the stand-ins where they
// refuse (as SetLastError).
void setLastFailureReason(const std::string& reason);

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_WIN32_WIN32_H
