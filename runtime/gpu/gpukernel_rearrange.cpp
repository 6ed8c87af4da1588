// Reductions whose input texels do not lie in the target's blocks.
//
// The texture fold of gpukernel_reduce.cpp combines rectangular blocks of a
// whole texture. That is the stream's block structure only when the input
// is a whole directly stored stream and the target is stored directly too.
// A view covers part of the texture, and a translated layout runs elements
// across texture rows, so their blocks are not rectangles of texels. Such an
// input is first copied, run by run with the copy program, into a scratch
// texture in which the block of target element t (t linear over the target,
// row-major) is a Bx x By rectangle at tile (t mod Tw, t div Tw); Tw is the
// target texture's width, so the fold's result texel of tile t is the
// target's texel of element t, directly stored or translated alike.
#include <algorithm>
#include <vector>

#include "runtime/check.h"
#include "runtime/gpu/gpukernel.h"
#include "runtime/gpu/gpulayout.h"
#include "runtime/gpu/gpustream.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "gpukernel";
constexpr char kEmptyInput[] = "reduction of an empty input domain";

bool coversWholeStream(const GPUStream* s) {
  const unsigned* extents = s->getFullExtents();
  for (unsigned i = 0; i < s->getDimension(); ++i) {
    if (s->getDomainMin()[i] != 0 || s->getDomainMax()[i] != static_cast<int>(extents[i]))
      return false;
  }
  return true;
}

// A scratch texture for one run, destroyed with it.
class ScratchTexture {
 public:
  ScratchTexture(GPUContext* context, TextureHandle texture)
      : context_(context), texture_(texture) {}
  ~ScratchTexture() { context_->destroyTexture(texture_); }
  ScratchTexture(const ScratchTexture&) = delete;
  ScratchTexture& operator=(const ScratchTexture&) = delete;
  TextureHandle get() const { return texture_; }

 private:
  GPUContext* context_;
  TextureHandle texture_;
};

}  // namespace

bool GPUKernel::needsRearranging(const GPUStream* in, const GPUStream* targetStream) {
  if (in->usesAddressTranslation() || !coversWholeStream(in)) return true;
  return targetStream != nullptr && targetStream->usesAddressTranslation();
}

bool GPUKernel::reduceRearranged(GPUStream* in, GPUStream* targetStream, TextureHandle target,
                                 unsigned targetWidth, unsigned components) {
  const unsigned rank = in->getDimension();
  const int* dmin = in->getDomainMin();
  const int* dmax = in->getDomainMax();
  const unsigned* extents = in->getFullExtents();

  // Extents of the view (E), of the target (T) and of a block (B), slowest
  // first; a scalar target is one element of the input's rank.
  std::vector<unsigned> e(rank), t(rank, 1), b(rank);
  for (unsigned i = 0; i < rank; ++i) {
    e[i] = static_cast<unsigned>(dmax[i] - dmin[i]);
    VXR_CHECK(e[i] > 0, kEmptyInput);
  }
  if (targetStream != nullptr) {
    if (targetStream->getDimension() != rank) {
      reportFatal(kSourceUnit, __LINE__,
                  "Reductions between streams of different ranks are not supported");
    }
    if (!coversWholeStream(targetStream))
      reportFatal(kSourceUnit, __LINE__, "Reductions into stream views are not supported");
    for (unsigned i = 0; i < rank; ++i) t[i] = targetStream->getFullExtents()[i];
  }
  unsigned long long blockSize = 1;
  unsigned long long targetCount = 1;
  for (unsigned i = 0; i < rank; ++i) {
    if (e[i] % t[i] != 0) {
      reportFatal(kSourceUnit, __LINE__,
                  i + 1 == rank
                      ? "Reduction output width is not an integer divisor of input width"
                      : "Reduction output height is not an integer divisor of input height");
    }
    b[i] = e[i] / t[i];
    blockSize *= b[i];
    targetCount *= t[i];
  }

  // Tiles: Tw across, as many rows as the target elements need. Block
  // shape: the widest Bx dividing the block size that fits both ways.
  const unsigned tilesAcross = targetWidth;
  const unsigned long long tileRows = (targetCount + tilesAcross - 1) / tilesAcross;
  unsigned long long bx = 0;
  for (unsigned long long d = blockSize; d >= 1; --d) {
    if (blockSize % d != 0 || !context_->acceptsTextureExtent(static_cast<unsigned>(
                                  std::min<unsigned long long>(d * tilesAcross, ~0u)))) {
      continue;
    }
    const unsigned long long rows = tileRows * (blockSize / d);
    if (rows <= ~0u && context_->acceptsTextureExtent(static_cast<unsigned>(rows))) {
      bx = d;
      break;
    }
  }
  if (bx == 0) {
    // The whole stream may still be folded as it lies (the texels past a
    // translated stream's last element take part then); a view may not.
    if (!coversWholeStream(in))
      reportFatal(kSourceUnit, __LINE__, "Reduction input view too large to lay out in blocks");
    return false;
  }
  const unsigned long long by = blockSize / bx;
  const unsigned stagingWidth = static_cast<unsigned>(bx * tilesAcross);
  const unsigned stagingHeight = static_cast<unsigned>(by * tileRows);
  ScratchTexture staging(context_, context_->makeTexture(stagingWidth, stagingHeight,
                                                         static_cast<TextureFormat>(components - 1)));
  if (staging.get() == nullptr)
    reportFatal(kSourceUnit, __LINE__, "Failed to allocate a reduction layout texture.");

  // One copy draw per piece of a texel run of the view (elements
  // consecutive in the view's order and on one row of the source texture)
  // that stays inside one row of the view and one row of its block's tile.
  const TextureHandle source = in->getFieldTexture(0);
  context_->noteSubdomainOutput(false);
  context_->noteTranslatingTechnique(false);
  context_->openPassBatch();
  auto copyPiece = [&](unsigned sx, unsigned sy, unsigned dx, unsigned dy, unsigned len) {
    context_->setPassVertexShader(context_->copyVertexShader());
    context_->setPassPixelShader(context_->copyPixelShader());
    context_->setPassSampler(0, source);
    context_->setPassTarget(0, staging.get());
    GPUInterpolant interpolant;
    context_->rectInterpolant(source, len, 1, sx, sx + len, sy, sy + 1, &interpolant);
    GPURegion region;
    context_->rectOutputRegion(staging.get(), dx, dx + len, dy, dy + 1, &region);
    context_->drawCoveringTriangle(&region, &interpolant, 1);
  };

  const unsigned last = rank - 1;
  const StreamDomain domain{rank, dmin, dmax, extents, in->usesAddressTranslation()};
  forEachTexelRun(in->getTextureWidth(), domain, [&](const TexelRun& run) {
    unsigned long long h = static_cast<unsigned long long>(run.hostIndex);
    unsigned long long x = static_cast<unsigned long long>(run.x);
    for (unsigned long long n = static_cast<unsigned long long>(run.count); n > 0;) {
      // Element h of the view in row-major order: its index (slowest
      // first), the tile of its block and its offset inside the block.
      unsigned long long rest = h;
      unsigned long long tile = 0, offset = 0, tileStride = 1, offsetStride = 1;
      unsigned inner = 0;
      for (unsigned i = rank; i-- > 0;) {
        const unsigned at = static_cast<unsigned>(rest % e[i]);
        rest /= e[i];
        if (i == last) inner = at;
        tile += (at / b[i]) * tileStride;
        offset += (at % b[i]) * offsetStride;
        tileStride *= t[i];
        offsetStride *= b[i];
      }
      unsigned long long len = n;
      len = std::min<unsigned long long>(len, e[last] - inner);
      len = std::min<unsigned long long>(len, b[last] - inner % b[last]);
      len = std::min<unsigned long long>(len, bx - offset % bx);
      copyPiece(static_cast<unsigned>(x), static_cast<unsigned>(run.y),
                static_cast<unsigned>((tile % tilesAcross) * bx + offset % bx),
                static_cast<unsigned>((tile / tilesAcross) * by + offset / bx),
                static_cast<unsigned>(len));
      h += len;
      x += len;
      n -= len;
    }
  });
  context_->closePassBatch();

  reduceTexture(staging.get(), stagingWidth, stagingHeight, components, target, tilesAcross,
                static_cast<unsigned>(tileRows));
  return true;
}

}  // namespace vireo
