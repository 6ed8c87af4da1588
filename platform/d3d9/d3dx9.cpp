// The stand-in's D3DXAssembleShader: Kestrel's assembler
// (platform/d3d9/shader/d3dxasm.cpp) and the stand-in's own encoding.
#include "platform/d3d9/d3dx9.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/d3d9/shader/d3d9shadercode.h"

namespace {

// A buffer of bytes, kept in 32-bit words so that an encoding handed out
// in it can be read as DWORDs.
class Buffer final : public ID3DXBuffer {
 public:
  Buffer(const void* bytes, std::size_t size) : words_((size + 3) / 4), size_(size) {
    if (size != 0) std::memcpy(words_.data(), bytes, size);
  }

  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  void* GetBufferPointer() override { return words_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(size_); }

 private:
  ~Buffer() = default;

  std::vector<std::uint32_t> words_;
  std::size_t size_;
  ULONG references_ = 1;
};

}  // namespace

HRESULT D3DXAssembleShader(const char* text, UINT length, const D3DXMACRO* defines,
                           ID3DXInclude* include, DWORD flags, LPD3DXBUFFER* shader,
                           LPD3DXBUFFER* errors) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  try {
    std::string error;
    if (defines != nullptr) {
      error = "macro definitions are not supported";
    } else if (include != nullptr) {
      error = "include handlers are not supported";
    } else if (flags != 0) {
      error = "assembler flags are not supported";
    } else if (shader == nullptr) {
      error = "no place for the shader buffer";
    } else if (text == nullptr && length != 0) {
      error = "no shader text";
    } else {
      kestrel_platform::shadercode::Program program;
      error = kestrel_platform::shadercode::assembleProgram(text, length, &program);
      if (error.empty()) {
        const std::vector<std::uint32_t> words = kestrel_platform::shadercode::encode(program);
        *shader = new Buffer(words.data(), words.size() * sizeof(std::uint32_t));
        return D3D_OK;
      }
    }
    if (errors) *errors = new Buffer(error.c_str(), error.size() + 1);
    return D3DERR_INVALIDCALL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
