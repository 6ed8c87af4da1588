// The Direct3D 9 adapter the back end opens: the one VXR_DEVICE (or
// kestrel's --device) names.
#include <cstdlib>
#include <string>

#include "platform/d3d9/d3d9.h"

namespace kestrel_platform {

UINT chosenAdapter(IDirect3D9* direct3d) {
  const char* chosen = std::getenv("VXR_DEVICE");
  if (chosen == nullptr || direct3d == nullptr) return D3DADAPTER_DEFAULT;
  const std::string text = chosen;
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return D3DADAPTER_DEFAULT;
  const unsigned long index = std::stoul(text);
  return index < direct3d->GetAdapterCount() ? static_cast<UINT>(index) : D3DADAPTER_DEFAULT;
}

}  // namespace kestrel_platform
