// On Windows: the system's Direct3D 9 (d3d9.dll).
#ifndef KESTREL_PLATFORM_D3D9_D3D9_H
#define KESTREL_PLATFORM_D3D9_D3D9_H

#include "platform/win32/win32.h"

#include <d3d9.h>

#include <string>

namespace kestrel_platform {

// The adapter VXR_DEVICE names (an index below the Direct3D object's
// adapter count), else D3DADAPTER_DEFAULT.
UINT chosenAdapter(IDirect3D9* direct3d);

// The adapter a device draws on, as the back end describes it.
struct AdapterStrings {
  std::string renderer, vendor, version;
};
// The device's adapter: its description, its PCI vendor id ("0x10DE") and
// its driver (driverVersion); empty when the device cannot say.
AdapterStrings describeAdapter(IDirect3DDevice9* device);

// An adapter's driver file and version, "name a.b.c.d".
std::string driverVersion(const D3DADAPTER_IDENTIFIER9& id);

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_D3D9_D3D9_H
