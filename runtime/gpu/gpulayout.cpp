/*
 * Maps the box of stream elements a transfer covers onto texels and moves floats between host
 * memory and a texel image. getTransferRect gives the rectangle to map, and the TexelImage passed
 * to writeElements or readElements refers to that rectangle. Both walk the domain through
 * forEachTexelRun and hand each run to copyElements, with source and destination swapped between
 * them. Nothing is kept between calls, and the domain checks return plain answers for the caller
 * to act on.
 */
#include "runtime/gpu/gpulayout.h"

#include <cstring>

namespace vireo {
namespace {

// Copies N floats per element. N is fixed so that each copy is a few moves
// rather than a library call; packed elements on both sides are one copy.
template <unsigned N>
void copyElements(const char* src, std::size_t srcStep, char* dst, std::size_t dstStep,
                  std::size_t count) {
  constexpr std::size_t kBytes = N * sizeof(float);
  // With 2 components, steps of 8 bytes on both sides leave no gaps, so one block copy does. A
  // 16-byte step on either side needs the loop, which leaves the gap bytes in the destination
  // untouched.
  if (srcStep == kBytes && dstStep == kBytes) {
    std::memcpy(dst, src, count * kBytes);
    return;
  }
  for (std::size_t i = 0; i < count; ++i, src += srcStep, dst += dstStep) {
    std::memcpy(dst, src, kBytes);
  }
}

// The image's bits start at the rectangle's corner, not at texel (0, 0), hence the subtractions.
// The cast keeps the x offset in signed arithmetic.
char* texelAddress(const TexelImage& image, std::int64_t x, std::int64_t y) {
  return image.bits + (y - image.rect->y0) * image.pitch +
         (x - image.rect->x0) * static_cast<std::int64_t>(image.texelSize);
}

}  // namespace

bool domainIsEmpty(unsigned rank, const int* domainMin, const int* domainMax) {
  for (unsigned d = 0; d < rank; ++d) {
    if (domainMax[d] <= domainMin[d]) return true;
  }
  return false;
}

bool domainInsideExtents(unsigned rank, const int* domainMin, const int* domainMax,
                         const unsigned* extents) {
  for (unsigned d = 0; d < rank; ++d) {
    // Both sides are widened because comparing int with unsigned directly would turn a negative
    // maximum into a huge value.
    if (domainMin[d] < 0 || domainMin[d] > domainMax[d] ||
        static_cast<std::int64_t>(domainMax[d]) > static_cast<std::int64_t>(extents[d])) {
      return false;
    }
  }
  return true;
}

std::uint64_t domainElementCount(unsigned rank, const int* domainMin, const int* domainMax) {
  std::uint64_t n = 1;
  // An inverted dimension would convert a negative difference into a huge count, so min <= max
  // must already hold.
  for (unsigned d = 0; d < rank; ++d) n *= static_cast<std::uint64_t>(domainMax[d] - domainMin[d]);
  return n;
}

void setDomainRect(unsigned rank, const int* domainMin, const int* domainMax, GPURegion* out) {
  const bool oneRow = rank == 1;
  out->minX = static_cast<std::uint32_t>(oneRow ? domainMin[0] : domainMin[1]);
  out->minY = static_cast<std::uint32_t>(oneRow ? 0 : domainMin[0]);
  out->maxX = static_cast<std::uint32_t>(oneRow ? domainMax[0] : domainMax[1]);
  out->maxY = static_cast<std::uint32_t>(oneRow ? 1 : domainMax[0]);
}

TransferRect getTransferRect(unsigned textureWidth, const StreamDomain& domain) {
  const unsigned rank = domain.rank;
  const int* lo = domain.domainMin;
  const int* hi = domain.domainMax;
  TransferRect r{};
  r.wholeStream = true;
  for (unsigned d = 0; d < rank; ++d) {
    // Only lengths are compared: inside the extents, a full-length dimension can only start at 0.
    if (std::int64_t{hi[d]} - lo[d] != std::int64_t{domain.extents[d]}) r.wholeStream = false;
  }

  if (!domain.addressTranslated) {
    r.x0 = rank == 1 ? lo[0] : lo[1];
    r.x1 = rank == 1 ? hi[0] : hi[1];
    r.y0 = rank == 1 ? 0 : lo[0];
    r.y1 = rank == 1 ? 1 : hi[0];
    return r;
  }

  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t stride = 1;
  // Extents {4, 10} with domain [1, 3) x [2, 5) give first = 12 and last = 24. At width 8 that is
  // rows 1 to 3, taken whole; at width 32 it is row 0, x from 12 to 25.
  for (int d = static_cast<int>(rank) - 1; d >= 0; --d) {
    first += lo[d] * stride;
    last += (std::int64_t{hi[d]} - 1) * stride;
    stride *= domain.extents[d];
  }
  const std::int64_t width = textureWidth;
  r.y0 = layout_detail::floorDiv(first, width);
  r.y1 = layout_detail::floorDiv(last, width) + 1;
  if (r.y1 - r.y0 == 1) {
    r.x0 = first - r.y0 * width;
    r.x1 = last - r.y0 * width + 1;
  } else {
    r.x0 = 0;
    r.x1 = width;
  }
  return r;
}

void copyElements(unsigned components, const char* src, std::size_t srcStep, char* dst,
                  std::size_t dstStep, std::size_t count) {
  switch (components) {
    case 1:
      return copyElements<1>(src, srcStep, dst, dstStep, count);
    case 2:
      return copyElements<2>(src, srcStep, dst, dstStep, count);
    case 3:
      return copyElements<3>(src, srcStep, dst, dstStep, count);
    default:
      return copyElements<4>(src, srcStep, dst, dstStep, count);
  }
}

void writeElements(const StreamDomain& domain, unsigned textureWidth, unsigned components,
                   const char* host, unsigned stride, const TexelImage& image) {
  forEachTexelRun(textureWidth, domain, [&](const TexelRun& run) {
    // Host elements advance by stride and texels by texelSize, so either side may be wider than
    // the components copied.
    copyElements(components, host + run.hostIndex * stride, stride,
                 texelAddress(image, run.x, run.y), image.texelSize,
                 static_cast<std::size_t>(run.count));
  });
}

void readElements(const StreamDomain& domain, unsigned textureWidth, unsigned components,
                  char* host, unsigned stride, const TexelImage& image) {
  forEachTexelRun(textureWidth, domain, [&](const TexelRun& run) {
    copyElements(components, texelAddress(image, run.x, run.y), image.texelSize,
                 host + run.hostIndex * stride, stride, static_cast<std::size_t>(run.count));
  });
}

}  // namespace vireo
