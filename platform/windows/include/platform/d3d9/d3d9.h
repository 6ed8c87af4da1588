// On Windows: the system's Direct3D 9 (d3d9.dll).
#ifndef KESTREL_PLATFORM_D3D9_D3D9_H
#define KESTREL_PLATFORM_D3D9_D3D9_H

#include "platform/win32/win32.h"

#include <d3d9.h>

namespace kestrel_platform {

// The adapter VXR_DEVICE names (an index below the Direct3D object's
// adapter count), else D3DADAPTER_DEFAULT.
UINT chosenAdapter(IDirect3D9* direct3d);

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_D3D9_D3D9_H
