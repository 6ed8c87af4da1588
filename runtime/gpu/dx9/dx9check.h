// The Direct3D 9 back end's one answer to a failed Direct3D call.
#ifndef VIREO_RUNTIME_GPU_DX9_DX9CHECK_H
#define VIREO_RUNTIME_GPU_DX9_DX9CHECK_H

#include "platform/d3d9/d3d9.h"
#include "runtime/gpu/gpubase.h"

namespace vireo {

// When `result` is a failure code, ends the program with
// reportFatal(sourceUnit, line, message); callers pass their unit's name and
// __LINE__, so that the report names the call that failed. Success returns.
inline void checkHRESULT(HRESULT result, const char* sourceUnit, int line, const char* message) {
  if (FAILED(result)) reportFatal(sourceUnit, line, message);
}

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_DX9_DX9CHECK_H
