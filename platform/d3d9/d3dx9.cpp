// The stand-in's D3DXAssembleShader: Kestrel's assembler
// (platform/d3d9/shader/d3dxasm.cpp) and the stand-in's own encoding.
#include "platform/d3d9/d3dx9.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/d3d9/d3dxbuffer.h"
#include "platform/d3d9/shader/d3d9shadercode.h"

namespace {
using Buffer = kestrel_platform::D3DXBuffer<ID3DXBuffer>;
}  // namespace

HRESULT D3DXAssembleShader(const char* text, UINT length, const D3DXMACRO* defines,
                           ID3DXInclude* include, DWORD flags, LPD3DXBUFFER* shader,
                           LPD3DXBUFFER* errors) {
  // Both outputs are cleared before any work, so every failing return leaves *shader null and
  // running out of memory leaves *errors null too.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  try {
    kestrel_platform::shadercode::Program program;
    // A null `shader` goes in as hasShaderOut false and is refused there, which is why the success
    // branch can write through the pointer without testing it.
    const std::string error = kestrel_platform::shadercode::assembleShaderCall(
        text, length, defines != nullptr, include != nullptr, flags, shader != nullptr, &program);
    if (error.empty()) {
      const std::vector<std::uint32_t> words = kestrel_platform::shadercode::encode(program);
      *shader = new Buffer(words.data(), words.size() * sizeof(std::uint32_t));
      return D3D_OK;
    }
    // The extra byte copies the terminator, so GetBufferSize counts it: a 10-character message
    // gives 11 bytes.
    if (errors) *errors = new Buffer(error.c_str(), error.size() + 1);
    return D3DERR_INVALIDCALL;
  } catch (const std::bad_alloc&) {
    // Keeps an allocation failure from leaving the function as an exception.
    return E_OUTOFMEMORY;
  }
}

const char* kestrel_platform::shaderAssemblerName() { return "Kestrel's own assembler"; }
