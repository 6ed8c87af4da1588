// The Direct3D 9 adapter the back end opens: the one VXR_DEVICE (or
// kestrel's --device) names; and how it is described.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/win32/comptr.h"

namespace kestrel_platform {

// An unset, malformed or out-of-range VXR_DEVICE quietly selects the default adapter: with two
// adapters, "1" gives 1 but "2" gives D3DADAPTER_DEFAULT.
UINT chosenAdapter(IDirect3D9* direct3d) {
  const char* chosen = std::getenv("VXR_DEVICE");
  if (chosen == nullptr || direct3d == nullptr) return D3DADAPTER_DEFAULT;
  const std::string text = chosen;
  // std::stoul throws on text without a number and accepts signs and leading spaces, so only
  // digits pass; five at most (99999) cannot overflow.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return D3DADAPTER_DEFAULT;
  const unsigned long index = std::stoul(text);
  return index < direct3d->GetAdapterCount() ? static_cast<UINT>(index) : D3DADAPTER_DEFAULT;
}

AdapterStrings describeAdapter(IDirect3DDevice9* device) {
  AdapterStrings strings;
  D3DDEVICE_CREATION_PARAMETERS creation = {};
  ComPtr<IDirect3D9> direct3d;
  D3DADAPTER_IDENTIFIER9 id = {};
  // The order matters: the first call fills in AdapterOrdinal, the second the interface that the
  // third calls. ComPtr releases that reference on every return.
  if (device == nullptr || FAILED(device->GetCreationParameters(&creation)) ||
      FAILED(device->GetDirect3D(direct3d.put())) ||
      FAILED(direct3d->GetAdapterIdentifier(creation.AdapterOrdinal, 0, &id))) {
    return strings;
  }
  char vendor[16];
  std::snprintf(vendor, sizeof vendor, "0x%04lX", id.VendorId);
  strings.renderer = id.Description;
  strings.vendor = vendor;
  strings.version = driverVersion(id);
  return strings;
}

std::string driverVersion(const D3DADAPTER_IDENTIFIER9& id) {
  const LARGE_INTEGER v = id.DriverVersion;
  char version[64];
  // Each half packs two 16-bit numbers, high word first: HighPart 0x0006000E and LowPart
  // 0x000A1234 give "6.14.10.4660".
  std::snprintf(version, sizeof version, "%u.%u.%u.%u", HIWORD(v.HighPart), LOWORD(v.HighPart),
                HIWORD(v.LowPart), LOWORD(v.LowPart));
  return std::string(id.Driver) + " " + version;
}

}  // namespace kestrel_platform
