// The stream texture layout shared by the GPU back ends: which texels a
// domain of a stream covers, the runs of consecutive elements a transfer
// moves and where each lands, and the copy of an element's components.
//
// A stream field lives in one texture. Direct storage puts element (y, x) at
// texel (x, y) (rank 1 on row 0); address translation puts the element of
// linear index L (row-major over the stream's extents) at texel
// (L mod width, L div width) of a texture `width` texels wide. Domains and
// extents are slowest dimension first, as streams keep them; a domain is the
// box [domainMin, domainMax) and its elements are taken in its row-major
// order, which is also the order of the host elements of a transfer.
//
// Everything here is pure: no graphics call, no report. Ranks outside 1 to 4
// are the callers' to refuse (each back end reports them under its own
// source unit).
#ifndef VIREO_RUNTIME_GPU_GPULAYOUT_H
#define VIREO_RUNTIME_GPU_GPULAYOUT_H

#include <cstddef>
#include <cstdint>

#include "runtime/gpu/gpubase.h"

namespace vireo {

// A domain of a stream as the texel layout sees it. The arrays hold `rank`
// values each and are not owned.
struct StreamDomain {
  unsigned rank;  // 1 to 4
  const int* domainMin;
  const int* domainMax;
  const unsigned* extents;
  bool addressTranslated;
};

// Whether some dimension of the domain holds no index (max <= min).
bool domainIsEmpty(unsigned rank, const int* domainMin, const int* domainMax);

// Whether the domain is a box inside the extents (0 <= min <= max <= extent
// in every dimension).
bool domainInsideExtents(unsigned rank, const int* domainMin, const int* domainMax,
                         const unsigned* extents);

// The number of elements of a domain whose every dimension has min <= max.
std::uint64_t domainElementCount(unsigned rank, const int* domainMin, const int* domainMax);

// The texel rectangle of a directly stored domain: (min x, min y, max x,
// max y), rank 1 on row 0. Sets the region's minX, minY, maxX and maxY and
// leaves its vertices alone.
void setDomainRect(unsigned rank, const int* domainMin, const int* domainMax, GPURegion* out);

// The texel rectangle (ends exclusive) a transfer over the domain touches,
// and whether the domain is the whole stream (every dimension from 0 to its
// extent), so that no texel outside it needs keeping. Direct storage: the
// domain's texels. Address translation, on a texture `textureWidth` texels
// wide: from the domain's first to its last element in linear order, in one
// row when both lie on it, otherwise as whole rows. Positions are worked out
// in 64 bits and rows round towards minus infinity, so a domain outside the
// stream gives a rectangle outside the texture, never one wrapped into it.
struct TransferRect {
  std::int64_t x0, y0, x1, y1;
  bool wholeStream;
};
TransferRect getTransferRect(unsigned textureWidth, const StreamDomain& domain);

// A run of `count` elements that are consecutive both among the host
// elements (from `hostIndex` in the domain's row-major order) and in one
// texel row (from texel (x, y) rightwards).
struct TexelRun {
  std::int64_t hostIndex;
  std::int64_t x, y;
  std::int64_t count;
};

// Calls visit(run) for runs that together cover every element of a
// non-empty domain once, in host order. Direct storage: one run per row of
// the domain's texel rectangle. Address translation: the domain's stretches
// of consecutive linear indices (the fastest dimensions it spans whole
// joined into one), cut where they cross from one texel row to the next.
// Elements outside the stream land where the layout's formulas put them;
// callers keep such domains away or check the rectangle first.
template <typename Visit>
void forEachTexelRun(unsigned textureWidth, const StreamDomain& domain, Visit visit);

// Copies `components` (1 to 4; any other count copies 4) floats of each of
// `count` elements; the source advances `srcStep` bytes and the destination
// `dstStep` bytes per element.
void copyElements(unsigned components, const char* src, std::size_t srcStep, char* dst,
                  std::size_t dstStep, std::size_t count);

// The texels of a transfer rectangle in memory: texel (x, y) of the texture
// is at bits + (y - rect.y0) pitch + (x - rect.x0) texelSize.
struct TexelImage {
  char* bits;
  std::int64_t pitch;
  std::size_t texelSize;
  const TransferRect* rect;
};

// Moves the first `components` floats of each element of a non-empty domain
// between host memory (elements `stride` bytes apart, in the domain's
// row-major order) and the texel image. Every element's texel must lie in
// the image's rectangle, which getTransferRect's rectangle guarantees for a
// domain inside the stream.
void writeElements(const StreamDomain& domain, unsigned textureWidth, unsigned components,
                   const char* host, unsigned stride, const TexelImage& image);
void readElements(const StreamDomain& domain, unsigned textureWidth, unsigned components,
                  char* host, unsigned stride, const TexelImage& image);

// ---------------------------------------------------------------------------

namespace layout_detail {
// Division and remainder rounding towards minus infinity.
inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}
}  // namespace layout_detail

template <typename Visit>
void forEachTexelRun(unsigned textureWidth, const StreamDomain& domain, Visit visit) {
  const unsigned rank = domain.rank;
  const int* lo = domain.domainMin;
  const int* hi = domain.domainMax;
  if (!domain.addressTranslated) {
    const std::int64_t x = rank == 1 ? lo[0] : lo[1];
    const std::int64_t w = (rank == 1 ? std::int64_t{hi[0]} : std::int64_t{hi[1]}) - x;
    const std::int64_t y0 = rank == 1 ? 0 : lo[0];
    const std::int64_t y1 = rank == 1 ? 1 : hi[0];
    for (std::int64_t y = y0; y < y1; ++y) visit(TexelRun{(y - y0) * w, x, y, w});
    return;
  }

  // Dimensions outer to rank - 1 make one stretch of consecutive linear
  // indices: every dimension after `outer` is spanned whole.
  std::int64_t strides[4];
  strides[rank - 1] = 1;
  for (unsigned d = rank - 1; d > 0; --d) strides[d - 1] = strides[d] * domain.extents[d];
  unsigned outer = rank - 1;
  while (outer > 0 && lo[outer] == 0 &&
         std::int64_t{hi[outer]} == std::int64_t{domain.extents[outer]}) {
    --outer;
  }
  const std::int64_t stretch = (std::int64_t{hi[outer]} - lo[outer]) * strides[outer];
  const std::int64_t width = textureWidth;
  int index[4] = {};
  for (unsigned d = 0; d < rank; ++d) index[d] = lo[d];
  std::int64_t host = 0;
  for (;;) {
    std::int64_t linear = 0;
    for (unsigned d = 0; d < rank; ++d) linear += index[d] * strides[d];
    for (std::int64_t n = stretch; n > 0;) {
      const std::int64_t y = layout_detail::floorDiv(linear, width);
      const std::int64_t x = linear - y * width;
      const std::int64_t k = n < width - x ? n : width - x;
      visit(TexelRun{host, x, y, k});
      host += k;
      linear += k;
      n -= k;
    }
    int d = static_cast<int>(outer) - 1;
    for (; d >= 0; --d) {
      if (++index[d] < hi[d]) break;
      index[d] = lo[d];
    }
    if (d < 0) return;
  }
}

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPULAYOUT_H
