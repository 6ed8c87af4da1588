// The blocks of a reduction (gpuplan_reduce.h) and the tiles that hold them
// when the input is staged: the arithmetic of which view element belongs to
// which target element, and the layout of the staging textures, chosen by
// the draws its copies take.
#ifndef VIREO_RUNTIME_GPU_GPUPLAN_BLOCKS_H
#define VIREO_RUNTIME_GPU_GPUPLAN_BLOCKS_H

#include <cstdint>
#include <optional>

#include "runtime/gpu/gpuplan_reduce.h"

namespace vireo {

// Whether the view is its whole stream.
bool isWholeStream(const PlanStream& s);

// The blocks of a request whose target has the input's rank (or is a host
// value): per dimension, slowest first, the input view's extents, the
// target view's (all 1 for a host value) and the block's, their quotient;
// and the elements of one block and of the target view.
struct Blocks {
  // Null when the views divide into blocks; otherwise why not: an empty
  // view, or a target extent that does not divide the input's.
  const char* refusal = nullptr;
  unsigned rank = 1;
  unsigned viewExtents[4] = {1, 1, 1, 1};
  unsigned targetExtents[4] = {1, 1, 1, 1};
  unsigned blockExtents[4] = {1, 1, 1, 1};
  std::uint64_t blockElements = 1;
  std::uint64_t targetElements = 1;
};
Blocks blocksOf(const ReductionRequest& request);

// Where element `viewIndex` of the input view (row-major) belongs: its
// target element (row-major over the target view), its place in that
// element's block (row-major over the block), and how many elements from it
// on, itself included, continue the same row of the block.
struct BlockPlace {
  std::uint64_t targetElement;
  std::uint64_t offset;
  std::uint64_t leftInRow;
};
BlockPlace placeOf(const Blocks& blocks, std::uint64_t viewIndex);

// How the blocks lie in the staging texture: tilesAcross x tileRows tiles,
// target element n's at (n mod tilesAcross, n div tilesAcross), each the
// first tileWidth x tileHeight elements of its block (row-major), the last
// `remainder` in a second texture of remainder x 1 tiles. `tilesAreTarget`:
// the folded tiles are already the target view's texels, at (targetX,
// targetY) of the target texture, and need no copy. `cost`: roughly the
// draws its copies take.
struct TileLayout {
  unsigned tilesAcross = 0, tileRows = 0;
  unsigned tileWidth = 0, tileHeight = 0;
  unsigned remainder = 0;
  bool tilesAreTarget = false;
  unsigned targetX = 0, targetY = 0;
  double cost = 0;
};

// The cheapest layout by the copies it takes, within textures of the
// request's maxTextureExtent a side: the one whose tiles are the target's
// texels as they lie (a host value, a directly stored target view, a whole
// translated target), or tiles of another width whose results are then
// copied into the target run by run. None when no layout fits.
std::optional<TileLayout> cheapestLayout(const ReductionRequest& request, const Blocks& blocks);

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUPLAN_BLOCKS_H
