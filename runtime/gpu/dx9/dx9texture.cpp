/*
 * Moves stream elements between host arrays and a float render target by way of a system-memory
 * surface. The factory settles the format first and then builds both surfaces from it. A host
 * transfer turns its domain into a texel rectangle, locks that part of the system surface and lets
 * the layout helpers copy the elements. One state value links host transfers and draws: each
 * conditional copy runs only when its source side is marked newer, then marks both sides equal.
 */
#include "runtime/gpu/dx9/dx9texture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "runtime/gpu/dx9/dx9check.h"
#include "runtime/gpu/dx9/dx9runtime.h"
#include "runtime/gpu/gpulayout.h"
#include "runtime/log.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "dx9texture";

// A RECT side from a position worked out in 64 bits; positions beyond LONG
// saturate, which keeps them outside every surface.
LONG toLong(std::int64_t v) {
  // With a 32-bit LONG, 3000000000 becomes 2147483647; a bare cast would wrap it to -1294967296.
  return static_cast<LONG>(std::clamp<std::int64_t>(v, std::numeric_limits<LONG>::min(),
                                                    std::numeric_limits<LONG>::max()));
}

// The system-surface rectangle a transfer locks. A domain outside the
// stream gives one outside the surface, which LockRect refuses.
RECT lockRect(const TransferRect& r) {
  return {toLong(r.x0), toLong(r.y0), toLong(r.x1), toLong(r.y1)};
}

// Streams have 1 to 4 dimensions; the transfer's index arithmetic keeps
// that many. An empty dimension means no elements.
bool hasNoElements(unsigned rank, const int* domainMin, const int* domainMax) {
  // The rank is checked before the domain arrays are read, so rank 0 or 5 is fatal and does not
  // pass as an empty domain.
  if (rank < 1 || rank > 4) VXR_FATAL("Invalid stream rank");
  return domainIsEmpty(rank, domainMin, domainMax);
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

// Creates no Direct3D resource: the format is still unknown and the surfaces null until create has
// run both setup steps.
DX9Texture::DX9Texture(GPUContextDX9* context, unsigned width, unsigned height, unsigned components)
    : context_(context),
      device_(ComPtr<IDirect3DDevice9>::share(context->getDevice())),
      width_(width),
      height_(height),
      requestedComponents_(components),
      components_(components) {}

DX9Texture* DX9Texture::create(GPUContextDX9* context, unsigned width, unsigned height,
                               unsigned requestedComponents) {
  // The unique_ptr deletes a half-built texture when a step fails; on success release() hands
  // ownership to the caller. chooseFormat must run first because makeSurfaces uses format_.
  std::unique_ptr<DX9Texture> texture(new DX9Texture(context, width, height, requestedComponents));
  if (!texture->chooseFormat() || !texture->makeSurfaces()) return nullptr;
  return texture.release();
}

bool DX9Texture::chooseFormat() {
  // A request for 3 skips the unknown format at c = 3 and, if the context supports it, takes the
  // four-float format at c = 4. components_ is then 4 while requestedComponents_ stays 3.
  for (unsigned c = requestedComponents_; c <= 4; ++c) {
    const D3DFORMAT format = dx9FloatFormat(c);
    if (format == D3DFMT_UNKNOWN || !context_->isTextureFormatSupported(format)) continue;
    format_ = format;
    components_ = c;
    return true;
  }
  writeGPUMessage("Could not find supported floating-point texture format.\n");
  return false;
}

bool DX9Texture::makeSurfaces() {
  if (FAILED(device_->CreateTexture(width_, height_, 1, D3DUSAGE_RENDERTARGET, format_,
                                    D3DPOOL_DEFAULT, texture_.put(), nullptr))) {
    writeGPUMessage("Unable to create floating-point render target texture of "
                    "size %u by %u by "
                    "float%u.", width_, height_, requestedComponents_);
    return false;
  }
  VXR_CHECK_HRESULT(texture_->GetSurfaceLevel(0, targetSurface_.put()),
                    "GetSurfaceLevel failed");
  // Size, format and memory pool must suit both UpdateSurface and GetRenderTargetData, which do
  // not convert or scale.
  if (FAILED(device_->CreateOffscreenPlainSurface(width_, height_, format_, D3DPOOL_SYSTEMMEM,
                                                  systemSurface_.put(), nullptr))) {
    writeGPUMessage("Unable to create floating-point plain surface of size %u by %u.", width_,
                    height_);
    return false;
  }
  return true;
}

DX9Texture::~DX9Texture() {
  {
    LogEntry entry(2);
    if (entry) entry.stream() << "GPU - ~DX9Texture";
  }
  // The members release the system surface, the target surface, the
  // texture and the device, in that order.
}

void DX9Texture::uploadIfNewer() {
  // Uploading in the TargetNewer state would overwrite drawn results with stale texels.
  if (state_ != SystemCopyNewer) return;
  IDirect3DSurface9* const target = targetSurface_.get();
  // The null rectangle and point copy the whole surface, so every texel of the system copy must be
  // current, not just those last written.
  VXR_CHECK_HRESULT(device_->UpdateSurface(systemSurface_.get(), nullptr, target, nullptr),
                    "Failed to copy floating-point plain surface to render target.");
  state_ = InStep;
}

void DX9Texture::downloadIfNewer() {
  if (state_ != TargetNewer) return;
  IDirect3DSurface9* const target = targetSurface_.get();
  // This call waits for the GPU to finish drawing into the target, so a needless download is
  // costly.
  VXR_CHECK_HRESULT(device_->GetRenderTargetData(target, systemSurface_.get()),
                    "Failed to copy floating-point render target to plain surface.");
  state_ = InStep;
}

void DX9Texture::lockTexels(DWORD lockFlags, const TransferRect& rect,
                            const std::function<void(const TexelImage&)>& move) {
  const RECT lock = lockRect(rect);
  D3DLOCKED_RECT locked{};
  VXR_CHECK_HRESULT(systemSurface_->LockRect(&locked, &lock, lockFlags),
                    "LockRect failed");
  // pBits addresses the rectangle's top-left texel, not the surface's, so the rectangle goes along
  // with it. Texel size follows the chosen format: 3 requested floats stored in 4 take 16 bytes.
  // The pointer is valid only until UnlockRect.
  move(TexelImage{static_cast<char*>(locked.pBits), locked.Pitch, components_ * sizeof(float),
                  &rect});
  VXR_CHECK_HRESULT(systemSurface_->UnlockRect(), "UnlockRect failed");
}

// The element count of the transfer follows from the domain (and, for a
// whole translated stream, from the extents); `count` is not needed.
void DX9Texture::writeData(const float* src, unsigned stride, unsigned, unsigned rank,
                           const int* domainMin, const int* domainMax, const unsigned* extents,
                           bool addressTranslated) {
  if (hasNoElements(rank, domainMin, domainMax)) return;
  const StreamDomain domain{rank, domainMin, domainMax, extents, addressTranslated};
  const TransferRect rect = getTransferRect(width_, domain);
  // Texels outside a partial domain keep their current values.
  if (!rect.wholeStream) downloadIfNewer();
  // The lock comes after any download, which would otherwise replace the new elements with the
  // target's old ones.
  lockTexels(0, rect, [&](const TexelImage& image) {
    writeElements(domain, width_, requestedComponents_, reinterpret_cast<const char*>(src), stride,
                  image);
  });
  // The upload is left to uploadIfNewer, so several writes in a row can share one copy.
  state_ = SystemCopyNewer;
}

void DX9Texture::readData(float* dst, unsigned stride, unsigned, unsigned rank,
                          const int* domainMin, const int* domainMax, const unsigned* extents,
                          bool addressTranslated) {
  if (hasNoElements(rank, domainMin, domainMax)) return;
  const StreamDomain domain{rank, domainMin, domainMax, extents, addressTranslated};
  const TransferRect rect = getTransferRect(width_, domain);
  // Even a small domain downloads the full target, but later reads reuse that copy until a draw
  // marks the target newer.
  downloadIfNewer();
  lockTexels(D3DLOCK_READONLY, rect, [&](const TexelImage& image) {
    readElements(domain, width_, requestedComponents_, reinterpret_cast<char*>(dst), stride, image);
  });
}

}  // namespace vireo
