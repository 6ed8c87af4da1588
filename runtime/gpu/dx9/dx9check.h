// The Direct3D 9 back end's one answer to a failed Direct3D call.
#ifndef VIREO_RUNTIME_GPU_DX9_DX9CHECK_H
#define VIREO_RUNTIME_GPU_DX9_DX9CHECK_H

#include <cstdint>
#include <cstdio>

#include "platform/d3d9/d3d9.h"
#include "runtime/gpu/gpubase.h"
#include "runtime/log.h"

namespace vireo {

// The name of a Direct3D 9 or COM result code ("D3DERR_INVALIDCALL"), or
// null for a code not listed here.
inline const char* hresultName(HRESULT result) {
  struct Named {
    std::uint32_t code;
    const char* name;
  };
  static const Named kNames[] = {
      {0x00000000u, "S_OK"},
      {0x80004001u, "E_NOTIMPL"},
      {0x80004002u, "E_NOINTERFACE"},
      {0x80004005u, "E_FAIL"},
      {0x8007000Eu, "E_OUTOFMEMORY"},
      {0x80070057u, "E_INVALIDARG"},
      {0x88760818u, "D3DERR_WRONGTEXTUREFORMAT"},
      {0x88760827u, "D3DERR_DRIVERINTERNALERROR"},
      {0x8876017Cu, "D3DERR_OUTOFVIDEOMEMORY"},
      {0x88760868u, "D3DERR_DEVICELOST"},
      {0x88760869u, "D3DERR_DEVICENOTRESET"},
      {0x8876086Au, "D3DERR_NOTAVAILABLE"},
      {0x8876086Bu, "D3DERR_INVALIDDEVICE"},
      {0x8876086Cu, "D3DERR_INVALIDCALL"},
      {0x8876086Du, "D3DERR_DRIVERINVALIDCALL"},
  };
  for (const Named& n : kNames) {
    if (n.code == static_cast<std::uint32_t>(result)) return n.name;
  }
  return nullptr;
}

// When `result` is a failure code, logs it (level 0: the message, the code's
// name where known and its value in hexadecimal) and ends the program with
// reportFatal(sourceUnit, line, message), so that the report names the call
// that failed. Success returns. Callers write VXR_CHECK_HRESULT.
inline void checkHRESULT(HRESULT result, const char* sourceUnit, int line, const char* message) {
  if (!FAILED(result)) return;
  {
    LogEntry entry(0);
    if (entry) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
      const char* name = hresultName(result);
      entry.stream() << "GPU - " << message << ": " << (name != nullptr ? name : "HRESULT") << " ("
                     << code << ")";
    }
  }
  reportFatal(sourceUnit, line, message);
}

}  // namespace vireo

// checkHRESULT from the calling unit (its kSourceUnit) at the line of the call.
#define VXR_CHECK_HRESULT(result, message) \
  ::vireo::checkHRESULT(result, kSourceUnit, __LINE__, message)

#endif  // VIREO_RUNTIME_GPU_DX9_DX9CHECK_H
