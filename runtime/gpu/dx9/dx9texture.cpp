#include "runtime/gpu/dx9/dx9texture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "runtime/gpu/dx9/dx9runtime.h"
#include "runtime/log.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "dx9texture";

// A RECT side from a position worked out in 64 bits; positions beyond LONG
// saturate, which keeps them outside every surface.
LONG toLong(std::int64_t v) {
  return static_cast<LONG>(std::clamp<std::int64_t>(v, std::numeric_limits<LONG>::min(),
                                                    std::numeric_limits<LONG>::max()));
}

// Division rounding towards minus infinity, so that a negative linear index
// lies on a row above the texture rather than on row 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Streams have 1 to 4 dimensions; the transfer's index arithmetic keeps
// that many. An empty dimension means no elements.
bool domainIsEmpty(unsigned rank, const int* domainMin, const int* domainMax) {
  if (rank < 1 || rank > 4) reportFatal(kSourceUnit, __LINE__, "Invalid stream rank");
  for (unsigned d = 0; d < rank; ++d) {
    if (domainMax[d] <= domainMin[d]) return true;
  }
  return false;
}

// Copies N floats per element over `count` elements; the source advances
// `srcStep` bytes and the destination `dstStep` bytes per element.
template <unsigned N>
void copyRun(const char* src, std::size_t srcStep, char* dst, std::size_t dstStep,
             std::size_t count) {
  constexpr std::size_t kBytes = N * sizeof(float);
  if (srcStep == kBytes && dstStep == kBytes) {
    std::memcpy(dst, src, count * kBytes);
    return;
  }
  for (std::size_t i = 0; i < count; ++i, src += srcStep, dst += dstStep) {
    std::memcpy(dst, src, kBytes);
  }
}

void copyRun(unsigned components, const char* src, std::size_t srcStep, char* dst,
             std::size_t dstStep, std::size_t count) {
  switch (components) {
    case 1:
      return copyRun<1>(src, srcStep, dst, dstStep, count);
    case 2:
      return copyRun<2>(src, srcStep, dst, dstStep, count);
    case 3:
      return copyRun<3>(src, srcStep, dst, dstStep, count);
    default:
      return copyRun<4>(src, srcStep, dst, dstStep, count);
  }
}

// Calls run(hostIndex, row, column, n) for runs of n elements that are
// consecutive both on the host and in one row of the locked rectangle (row
// and column relative to its top-left texel), covering every element of
// the transfer once.
template <typename Run>
void forEachRun(const DX9LockRect& lock, unsigned textureWidth, unsigned rank, const int* domainMin,
                const int* domainMax, const unsigned* extents, bool addressTranslated, Run run) {
  const std::int64_t left = lock.rect.left;
  const std::int64_t top = lock.rect.top;
  if (!addressTranslated) {
    // Host elements run row-major over the rectangle.
    const std::int64_t w = lock.rect.right - left;
    const std::int64_t h = lock.rect.bottom - top;
    for (std::int64_t r = 0; r < h; ++r) run(r * w, r, std::int64_t{0}, w);
    return;
  }

  const std::int64_t width = textureWidth;
  if (lock.whole) {
    // Element L of the stream is host index L and texel (L mod width,
    // L div width), up to the stream's element count.
    std::int64_t elementCount = 1;
    for (unsigned d = 0; d < rank; ++d) elementCount *= extents[d];
    for (std::int64_t first = 0; first < elementCount; first += width) {
      run(first, first / width, std::int64_t{0}, std::min(width, elementCount - first));
    }
    return;
  }

  // The domain's rows of the fastest dimension in row-major order; each is
  // consecutive in linear order, but may cross texture rows.
  std::int64_t strides[4];
  strides[rank - 1] = 1;
  for (unsigned d = rank - 1; d > 0; --d) strides[d - 1] = strides[d] * extents[d];
  const unsigned inner = rank - 1;
  const std::int64_t rowLength = std::int64_t{domainMax[inner]} - domainMin[inner];
  int index[4] = {};
  std::copy(domainMin, domainMin + rank, index);
  std::int64_t host = 0;
  for (;;) {
    std::int64_t linear = 0;
    for (unsigned d = 0; d < rank; ++d) linear += index[d] * strides[d];
    for (std::int64_t n = rowLength; n > 0;) {
      const std::int64_t column = linear % width;
      const std::int64_t k = std::min(n, width - column);
      run(host, linear / width - top, column - left, k);
      host += k;
      linear += k;
      n -= k;
    }
    int d = static_cast<int>(inner) - 1;
    for (; d >= 0; --d) {
      if (++index[d] < domainMax[d]) break;
      index[d] = domainMin[d];
    }
    if (d < 0) return;
  }
}

}  // namespace

D3DFORMAT dx9FloatFormat(unsigned components) {
  switch (components) {
    case 1:
      return D3DFMT_R32F;
    case 2:
      return D3DFMT_G32R32F;
    case 4:
      return D3DFMT_A32B32G32R32F;
    default:
      return D3DFMT_UNKNOWN;
  }
}

DX9LockRect dx9LockRect(unsigned textureWidth, unsigned textureHeight, unsigned rank,
                        const int* domainMin, const int* domainMax, const unsigned* extents,
                        bool addressTranslated) {
  DX9LockRect lock{};
  if (!addressTranslated) {
    if (rank == 1) {
      lock.rect = {domainMin[0], 0, domainMax[0], 1};
    } else {
      lock.rect = {domainMin[1], domainMin[0], domainMax[1], domainMax[0]};
    }
    lock.whole = std::int64_t{lock.rect.right} - lock.rect.left == textureWidth &&
                 std::int64_t{lock.rect.bottom} - lock.rect.top == textureHeight;
    return lock;
  }

  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t stride = 1;
  lock.whole = true;
  for (int d = static_cast<int>(rank) - 1; d >= 0; --d) {
    first += domainMin[d] * stride;
    last += (std::int64_t{domainMax[d]} - 1) * stride;
    stride *= extents[d];
    if (std::int64_t{domainMax[d]} - domainMin[d] != extents[d]) lock.whole = false;
  }
  const std::int64_t width = textureWidth;
  const std::int64_t startY = floorDiv(first, width);
  const std::int64_t startX = first - startY * width;
  const std::int64_t endY = floorDiv(last, width);
  const std::int64_t endX = last - endY * width;
  if (startY == endY) {
    lock.rect = {toLong(startX), toLong(startY), toLong(endX + 1), toLong(endY + 1)};
  } else {
    lock.rect = {0, toLong(startY), toLong(width), toLong(endY + 1)};
  }
  return lock;
}

DX9Texture::DX9Texture(GPUContextDX9* context, unsigned width, unsigned height, unsigned components)
    : context_(context),
      device_(context->getDevice()),
      width_(width),
      height_(height),
      requestedComponents_(components),
      components_(components) {
  device_->AddRef();
}

DX9Texture* DX9Texture::create(GPUContextDX9* context, unsigned width, unsigned height,
                               unsigned requestedComponents) {
  DX9Texture* texture = new DX9Texture(context, width, height, requestedComponents);
  if (!texture->chooseFormat() || !texture->makeSurfaces()) {
    delete texture;
    return nullptr;
  }
  return texture;
}

bool DX9Texture::chooseFormat() {
  for (unsigned c = requestedComponents_; c <= 4; ++c) {
    const D3DFORMAT format = dx9FloatFormat(c);
    if (format == D3DFMT_UNKNOWN || !context_->isTextureFormatSupported(format)) continue;
    format_ = format;
    components_ = c;
    return true;
  }
  std::fprintf(stderr, "%sCould not find supported floating-point texture format.\n",
               kGPUMessagePrefix);
  return false;
}

bool DX9Texture::makeSurfaces() {
  if (FAILED(device_->CreateTexture(width_, height_, 1, D3DUSAGE_RENDERTARGET, format_,
                                    D3DPOOL_DEFAULT, &texture_, nullptr))) {
    texture_ = nullptr;
    std::fprintf(stderr,
                 "%sUnable to create floating-point render target texture of size %u by %u by "
                 "float%u.",
                 kGPUMessagePrefix, width_, height_, requestedComponents_);
    return false;
  }
  if (FAILED(texture_->GetSurfaceLevel(0, &targetSurface_))) {
    reportFatal(kSourceUnit, __LINE__, "GetSurfaceLevel failed");
  }
  if (FAILED(device_->CreateOffscreenPlainSurface(width_, height_, format_, D3DPOOL_SYSTEMMEM,
                                                  &systemSurface_, nullptr))) {
    systemSurface_ = nullptr;
    std::fprintf(stderr, "%sUnable to create floating-point plain surface of size %u by %u.",
                 kGPUMessagePrefix, width_, height_);
    return false;
  }
  return true;
}

DX9Texture::~DX9Texture() {
  {
    LogEntry entry(2);
    if (entry) entry.stream() << "GPU - ~DX9Texture";
  }
  if (systemSurface_ != nullptr) systemSurface_->Release();
  if (targetSurface_ != nullptr) targetSurface_->Release();
  if (texture_ != nullptr) texture_->Release();
  if (device_ != nullptr) device_->Release();
}

void DX9Texture::uploadIfNewer() {
  if (state_ != SystemCopyNewer) return;
  if (FAILED(device_->UpdateSurface(systemSurface_, nullptr, targetSurface_, nullptr))) {
    reportFatal(kSourceUnit, __LINE__,
                "Failed to copy floating-point plain surface to render target.");
  }
  state_ = InStep;
}

void DX9Texture::downloadIfNewer() {
  if (state_ != TargetNewer) return;
  if (FAILED(device_->GetRenderTargetData(targetSurface_, systemSurface_))) {
    reportFatal(kSourceUnit, __LINE__,
                "Failed to copy floating-point render target to plain surface.");
  }
  state_ = InStep;
}

template <typename Copy>
void DX9Texture::transfer(DWORD lockFlags, const DX9LockRect& lock, char* host, unsigned stride,
                          unsigned rank, const int* domainMin, const int* domainMax,
                          const unsigned* extents, bool addressTranslated, Copy copy) {
  D3DLOCKED_RECT locked{};
  if (FAILED(systemSurface_->LockRect(&locked, &lock.rect, lockFlags))) {
    reportFatal(kSourceUnit, __LINE__, "LockRect failed");
  }
  char* bits = static_cast<char*>(locked.pBits);
  const std::size_t texelSize = components_ * sizeof(float);
  forEachRun(lock, width_, rank, domainMin, domainMax, extents, addressTranslated,
             [&](std::int64_t hostIndex, std::int64_t row, std::int64_t column, std::int64_t n) {
               copy(host + hostIndex * stride, bits + row * locked.Pitch + column * texelSize,
                    static_cast<std::size_t>(n));
             });
  if (FAILED(systemSurface_->UnlockRect())) {
    reportFatal(kSourceUnit, __LINE__, "UnlockRect failed");
  }
}

// The element count of the transfer follows from the domain (and, for a
// whole translated stream, from the extents); `count` is not needed.
void DX9Texture::writeData(const float* src, unsigned stride, unsigned, unsigned rank,
                           const int* domainMin, const int* domainMax, const unsigned* extents,
                           bool addressTranslated) {
  if (domainIsEmpty(rank, domainMin, domainMax)) return;
  const DX9LockRect lock =
      dx9LockRect(width_, height_, rank, domainMin, domainMax, extents, addressTranslated);
  // Texels outside a partial domain keep their current values.
  if (!lock.whole) downloadIfNewer();
  const std::size_t texelSize = components_ * sizeof(float);
  char* host = const_cast<char*>(reinterpret_cast<const char*>(src));
  transfer(0, lock, host, stride, rank, domainMin, domainMax, extents, addressTranslated,
           [&](char* element, char* texel, std::size_t n) {
             copyRun(requestedComponents_, element, stride, texel, texelSize, n);
           });
  state_ = SystemCopyNewer;
}

void DX9Texture::readData(float* dst, unsigned stride, unsigned, unsigned rank,
                          const int* domainMin, const int* domainMax, const unsigned* extents,
                          bool addressTranslated) {
  if (domainIsEmpty(rank, domainMin, domainMax)) return;
  const DX9LockRect lock =
      dx9LockRect(width_, height_, rank, domainMin, domainMax, extents, addressTranslated);
  downloadIfNewer();
  const std::size_t texelSize = components_ * sizeof(float);
  transfer(D3DLOCK_READONLY, lock, reinterpret_cast<char*>(dst), stride, rank, domainMin, domainMax,
           extents, addressTranslated, [&](char* element, char* texel, std::size_t n) {
             copyRun(requestedComponents_, texel, texelSize, element, stride, n);
           });
}

}  // namespace vireo
