// The blocks of a reduction and the staging layout chosen by its cost
// (gpuplan_blocks.h).
#include "runtime/gpu/gpuplan_blocks.h"

#include <algorithm>

#include "runtime/gpu/gpuplan_refusals.h"

namespace vireo {
namespace {

using namespace reduction_refusal;

unsigned span(const PlanStream& s, unsigned i) {
  return static_cast<unsigned>(s.domainMax[i] - s.domainMin[i]);
}

// The tile width for tiles of `across` per row: a tile row of exactly one
// block row keeps every row of the view in one piece across the blocks it
// passes; otherwise the widest tile, at most `widest`, that holds the block
// exactly in at most `tallest` rows, else the widest with a remainder.
std::uint64_t tileWidthFor(const Blocks& blocks, std::uint64_t widest, std::uint64_t tallest) {
  const std::uint64_t size = blocks.blockElements;
  const std::uint64_t blockRow = blocks.blockExtents[blocks.rank - 1];
  if (blockRow <= widest && size / blockRow <= tallest) return blockRow;
  for (std::uint64_t w = widest; w >= 1; --w) {
    if (size % w == 0 && size / w <= tallest) return w;
  }
  return widest;
}

// Draws the copies take, roughly: a view row is one piece where tiles
// continue each other, else one per block row or tile row.
double copyCost(const Blocks& blocks, const TileLayout& layout) {
  const double elements =
      static_cast<double>(blocks.blockElements) * static_cast<double>(blocks.targetElements);
  const unsigned last = blocks.rank - 1;
  const std::uint64_t blockRow = blocks.blockExtents[last];
  const unsigned across = layout.tilesAcross;
  const unsigned w = layout.tileWidth;
  double run = static_cast<double>(std::min<std::uint64_t>(w, blockRow));
  if (w == blockRow && layout.remainder == 0 &&
      (across % blocks.targetExtents[last] == 0 || across >= blocks.targetElements)) {
    run = blocks.viewExtents[last];
  }
  return elements / run + elements / (static_cast<double>(across) * w);
}

// The layout of `across` tiles per row, or none when none fits textures of
// `limit` a side.
std::optional<TileLayout> layoutWithTilesAcross(const Blocks& blocks, unsigned across,
                                                unsigned limit) {
  if (across == 0) return std::nullopt;
  const std::uint64_t rows = (blocks.targetElements + across - 1) / across;
  if (across > limit || rows > limit) return std::nullopt;
  const std::uint64_t widest = std::min<std::uint64_t>(blocks.blockElements, limit / across);
  const std::uint64_t tallest = limit / rows;
  if (widest == 0) return std::nullopt;
  const std::uint64_t w = tileWidthFor(blocks, widest, tallest);
  const std::uint64_t h = blocks.blockElements / w;
  if (h > tallest) return std::nullopt;
  TileLayout layout;
  layout.tilesAcross = across;
  layout.tileRows = static_cast<unsigned>(rows);
  layout.tileWidth = static_cast<unsigned>(w);
  layout.tileHeight = static_cast<unsigned>(h);
  layout.remainder = static_cast<unsigned>(blocks.blockElements % w);
  layout.cost = copyCost(blocks, layout);
  return layout;
}

// The layout whose folded tiles are the target's texels as they lie: a host
// value; a directly stored target view (tiles across its width); a whole
// translated target (tiles across its texture's width, as its elements run).
std::optional<TileLayout> layoutOverTarget(const ReductionRequest& request,
                                           const Blocks& blocks) {
  const PlanStream& out = request.target;
  unsigned across = 1;
  unsigned x = 0, y = 0;
  if (!request.scalarTarget) {
    if (!out.addressTranslated) {
      const unsigned last = out.rank - 1;
      across = blocks.targetExtents[last];
      x = static_cast<unsigned>(out.domainMin[last]);
      y = out.rank == 2 ? static_cast<unsigned>(out.domainMin[0]) : 0;
    } else if (isWholeStream(out)) {
      across = out.textureWidth;
    } else {
      return std::nullopt;
    }
  }
  std::optional<TileLayout> layout =
      layoutWithTilesAcross(blocks, across, request.maxTextureExtent);
  if (!layout) return std::nullopt;
  layout->tilesAreTarget = true;
  layout->targetX = x;
  layout->targetY = y;
  return layout;
}

}  // namespace

bool isWholeStream(const PlanStream& s) {
  for (unsigned i = 0; i < s.rank; ++i) {
    if (s.domainMin[i] != 0 || s.domainMax[i] != static_cast<int>(s.extents[i])) return false;
  }
  return true;
}

Blocks blocksOf(const ReductionRequest& request) {
  const PlanStream& in = request.input;
  Blocks blocks;
  blocks.rank = in.rank;
  for (unsigned i = 0; i < in.rank; ++i) {
    blocks.viewExtents[i] = span(in, i);
    blocks.targetExtents[i] = request.scalarTarget ? 1 : span(request.target, i);
    if (blocks.viewExtents[i] == 0 || blocks.targetExtents[i] == 0) {
      blocks.refusal = kEmpty;
      return blocks;
    }
  }
  for (unsigned i = 0; i < in.rank; ++i) {
    if (blocks.viewExtents[i] % blocks.targetExtents[i] != 0) {
      blocks.refusal = i + 1 == in.rank ? kWidthNotDivisor : kHeightNotDivisor;
      return blocks;
    }
    blocks.blockExtents[i] = blocks.viewExtents[i] / blocks.targetExtents[i];
    blocks.blockElements *= blocks.blockExtents[i];
    blocks.targetElements *= blocks.targetExtents[i];
  }
  return blocks;
}

BlockPlace placeOf(const Blocks& blocks, std::uint64_t viewIndex) {
  BlockPlace place{0, 0, 0};
  std::uint64_t left = viewIndex, targetStride = 1, offsetStride = 1;
  for (unsigned i = blocks.rank; i-- > 0;) {
    const unsigned at = static_cast<unsigned>(left % blocks.viewExtents[i]);
    left /= blocks.viewExtents[i];
    const unsigned block = blocks.blockExtents[i];
    if (i + 1 == blocks.rank) place.leftInRow = block - at % block;
    place.targetElement += (at / block) * targetStride;
    place.offset += (at % block) * offsetStride;
    targetStride *= blocks.targetExtents[i];
    offsetStride *= block;
  }
  return place;
}

std::optional<TileLayout> cheapestLayout(const ReductionRequest& request, const Blocks& blocks) {
  std::optional<TileLayout> best = layoutOverTarget(request, blocks);
  if (request.scalarTarget) return best;
  const unsigned limit = request.maxTextureExtent;
  const unsigned targetRowLength = blocks.targetExtents[blocks.rank - 1];
  const double targetRows = static_cast<double>(blocks.targetElements) / targetRowLength;
  for (unsigned base : {1u, targetRowLength}) {
    for (std::uint64_t across = base; across <= limit; across *= 2) {
      std::optional<TileLayout> other =
          layoutWithTilesAcross(blocks, static_cast<unsigned>(across), limit);
      if (!other) continue;
      // The results' copies into the target, one per tile row or target row.
      other->cost += static_cast<double>(blocks.targetElements) / static_cast<double>(across) +
                     targetRows;
      if (!best || other->cost < best->cost) best = other;
    }
  }
  return best;
}

}  // namespace vireo
