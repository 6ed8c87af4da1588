// D3DXAssembleShader on Windows. d3dx9_43.dll comes with the DirectX
// end-user runtime, not with Windows: it is loaded at run time, and where
// it is missing Kestrel's own assembler writes the same Direct3D 9 shader
// tokens, so that the Direct3D 9 back end runs on a bare Windows too.
#include "platform/d3d9/d3dx9.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/d3d9/d3dxbuffer.h"
#include "platform/d3d9/shader/d3d9shadercode.h"

namespace kestrel_platform {
namespace {

// IID_ID3DXBuffer, {8BA5FB08-5195-40E2-AC58-0D989C3A0102}.
constexpr GUID kBufferInterface = {0x8ba5fb08, 0x5195, 0x40e2,
                                   {0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02}};

// The buffer with the COM interface's QueryInterface.
class Buffer final : public D3DXBuffer<ID3DXBuffer> {
 public:
  using D3DXBuffer::D3DXBuffer;

  // Answers for two ids only, IUnknown and the buffer interface. One pointer serves both because
  // ID3DXBuffer derives from IUnknown.
  HRESULT WINAPI QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (!IsEqualGUID(id, IID_IUnknown) && !IsEqualGUID(id, kBufferInterface)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The reference taken here belongs to the caller, who must Release it.
    AddRef();
    *out = this;
    return S_OK;
  }
};

}  // namespace

D3DXAssembleShaderFunction systemD3DXAssembleShader() {
  // The initialiser runs once, even when several threads make the first call, so a failed load is
  // remembered as null and not tried again. The library is never freed, which keeps the cached
  // pointer valid. A DLL without the export also gives null.
  static const D3DXAssembleShaderFunction function = [] {
    const HMODULE library = LoadLibraryA("d3dx9_43.dll");
    if (library == nullptr) return D3DXAssembleShaderFunction{};
    return reinterpret_cast<D3DXAssembleShaderFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "D3DXAssembleShader")));
  }();
  return function;
}

const char* shaderAssemblerName() {
  return systemD3DXAssembleShader() != nullptr ? "d3dx9_43.dll"
                                               : "Kestrel's own assembler (no d3dx9_43.dll)";
}

HRESULT WINAPI kestrelAssembleShader(const char* text, UINT length, const D3DXMACRO* defines,
                                     ID3DXInclude* include, DWORD flags, ID3DXBuffer** shader,
                                     ID3DXBuffer** errors) {
  // Both outputs are cleared before anything can fail, so no failure return leaves a stale pointer
  // in them.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  try {
    shadercode::Program program;
    // Macros and the include handler are passed on only as present or absent. The write to *shader
    // below has no null test of its own: it relies on an error coming back here when shader is
    // null.
    const std::string error = shadercode::assembleShaderCall(
        text, length, defines != nullptr, include != nullptr, flags, shader != nullptr, &program);
    if (error.empty()) {
      // The buffer's size is in bytes, so 10 tokens make 40.
      const std::vector<std::uint32_t> tokens = shadercode::encodeTokens(program);
      *shader = new Buffer(tokens.data(), tokens.size() * sizeof(std::uint32_t));
      return D3D_OK;
    }
    // The extra byte takes in the terminating NUL: an 11-character message makes a 12-byte buffer.
    if (errors) *errors = new Buffer(error.c_str(), error.size() + 1);
    return D3DERR_INVALIDCALL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kestrel_platform

HRESULT WINAPI D3DXAssembleShader(const char* text, UINT length, const D3DXMACRO* defines,
                                  ID3DXInclude* include, DWORD flags, ID3DXBuffer** shader,
                                  ID3DXBuffer** errors) {
  const kestrel_platform::D3DXAssembleShaderFunction system =
      kestrel_platform::systemD3DXAssembleShader();
  // The DLL's result is returned as it is; a shader it rejects is not tried again with the other
  // assembler.
  if (system != nullptr) return system(text, length, defines, include, flags, shader, errors);
  return kestrel_platform::kestrelAssembleShader(text, length, defines, include, flags, shader,
                                                 errors);
}
