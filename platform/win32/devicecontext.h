// Device contexts of the platform layer, shared by the window stand-in
// (platform/win32/win32.cpp) and the WGL stand-in (platform/wgl/wgl.cpp); not for the
// back ends.
//
// A device context is a window's own (every window keeps one, as with
// CS_OWNDC) or a pbuffer's. It lives as long as its owner; the registry
// answers whether a handle is a live one, so that a stale or foreign handle
// fails the call it is passed to instead of being dereferenced.
#ifndef KESTREL_PLATFORM_WIN32_DEVICECONTEXT_H
#define KESTREL_PLATFORM_WIN32_DEVICECONTEXT_H

#include "platform/win32/win32.h"

struct HPBUFFERARB__;

struct HDC__ {
  HWND window = nullptr;             // the owning window, or null
  HPBUFFERARB__* pbuffer = nullptr;  // the owning pbuffer, or null
  int pixelFormat = 0;               // 0 until set; a pbuffer's is its own
  int width = 0;                     // size of the drawable
  int height = 0;
};

namespace kestrel_platform {

void registerDeviceContext(HDC dc);
// Also forgets it as the current drawing device context.
void unregisterDeviceContext(HDC dc);
bool isDeviceContext(HDC dc);

// The device context the current WGL context draws to (null: none). Kept
// here so that a device context that dies stops being current.
HDC currentDeviceContext();
void setCurrentDeviceContext(HDC dc);

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_WIN32_DEVICECONTEXT_H
