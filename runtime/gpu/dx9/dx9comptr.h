// Ownership of one reference to a COM-style interface of the Direct3D 9
// back end: the platform layer's holder (platform/win32/comptr.h), which the
// benchmark's listing of the adapters shares.
#ifndef VIREO_RUNTIME_GPU_DX9_DX9COMPTR_H
#define VIREO_RUNTIME_GPU_DX9_DX9COMPTR_H

#include "platform/win32/comptr.h"

namespace vireo {

using kestrel_platform::ComPtr;

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_DX9_DX9COMPTR_H
