// The ID3DXBuffer both D3DXAssembleShader of the platform layer hand out
// (the Linux stand-in's, over its own interface, and Windows' fallback,
// over the system's COM interface): bytes kept in 32-bit words, so that
// shader code handed out in it can be read as DWORDs, with a reference
// count. Include after the header that declares `Interface`.
#ifndef KESTREL_PLATFORM_D3D9_D3DXBUFFER_H
#define KESTREL_PLATFORM_D3D9_D3DXBUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrel_platform {

// Released by its last Release; a derived class adds what its interface
// needs besides (QueryInterface on Windows).
template <typename Interface>
class D3DXBuffer : public Interface {
 public:
  D3DXBuffer(const void* bytes, std::size_t size) : words_((size + 3) / 4), size_(size) {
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

 protected:
  virtual ~D3DXBuffer() = default;

 private:
  std::vector<std::uint32_t> words_;
  std::size_t size_;
  ULONG references_ = 1;
};

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_D3D9_D3DXBUFFER_H
