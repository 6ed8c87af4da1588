// The copies into and out of the staging tiles (gpuplan_staging.h).
#include "runtime/gpu/gpuplan_staging.h"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "runtime/gpu/gpulayout.h"

namespace vireo {
namespace {

// Own textures are named by their index in ReductionPlan::textures, so callers have to pass the
// indices under which the plan lists its staging and result textures.
PlanTexture own(unsigned index) { return PlanTexture{PlanTexture::Own, index}; }

// Where a row of texels lands: texel (x, y) of a texture.
struct TexelAt {
  PlanTexture texture;
  unsigned x, y;
};

// A copy of `length` texels of one row, joined to the copy before it where
// both its source and its destination continue that copy's.
void appendRowCopy(const TexelAt& from, const TexelAt& to, unsigned length,
                   std::vector<PlanStep>& steps) {
  // Only the step just before can be extended. The OpenBatch that begins each batch is not a
  // StagingCopy, so a copy does not merge into one from an earlier batch. Joining works along x
  // only: texels [0, 4) of a row going to x = 8, followed by 4 more from x = 4 going to x = 12,
  // become one draw of [0, 8) into [8, 16).
  if (!steps.empty()) {
    if (auto* last = std::get_if<StagingCopy>(&steps.back())) {
      PlanRead& r = last->draw.from;
      PlanRect& g = last->draw.to;
      if (r.texture == from.texture && r.y0 == from.y && r.x1 == from.x &&
          g.texture == to.texture && g.y0 == to.y && g.x1 == to.x) {
        // Source, drawn width and destination grow by the same amount, which keeps the copy at one
        // texel read per texel written.
        r.x1 += length;
        r.outWidth += length;
        g.x1 += length;
        return;
      }
    }
  }
  const PlanRead read{from.texture, length, 1, from.x, from.x + length, from.y, from.y + 1};
  const PlanRect rect{to.texture, to.x, to.x + length, to.y, to.y + 1};
  steps.push_back(StagingCopy{{read, rect}});
}

// Where the input view's element `viewIndex` goes in the tiles, and how
// many of the `available` elements from it on go to consecutive texels
// there (within one block row and one tile row).
struct TilePiece {
  TexelAt at;
  std::uint64_t length;
};
// Example with 4 x 2 tiles, 3 tiles across and a remainder of 3: target element 4 has its tile at
// (1, 1). Offset 6 in its block lands at x = 1 * 4 + 2 = 6, y = 1 * 2 + 1 = 3 of the staging
// texture, with at most 2 elements before the tile row ends. Offset 9 is 1 beyond the tile's 8
// elements and lands at x = 1 * 3 + 1 = 4, y = 1 of the rest texture.
TilePiece pieceOf(const Blocks& blocks, const TileLayout& layout, unsigned staging,
                  unsigned rest, std::uint64_t viewIndex, std::uint64_t available) {
  const BlockPlace place = placeOf(blocks, viewIndex);
  const std::uint64_t inTile = static_cast<std::uint64_t>(layout.tileWidth) * layout.tileHeight;
  const unsigned w = layout.tileWidth;
  const unsigned tx = static_cast<unsigned>(place.targetElement % layout.tilesAcross);
  const unsigned ty = static_cast<unsigned>(place.targetElement / layout.tilesAcross);
  std::uint64_t length = std::min<std::uint64_t>(available, place.leftInRow);
  if (place.offset < inTile) {
    // An element past the tile's right edge continues on the tile's next texel row, so the piece
    // has to end there.
    length = std::min<std::uint64_t>(length, w - place.offset % w);
    length = std::min<std::uint64_t>(length, inTile - place.offset);
    const TexelAt at{own(staging), static_cast<unsigned>(tx * w + place.offset % w),
                     static_cast<unsigned>(ty * layout.tileHeight + place.offset / w)};
    return TilePiece{at, length};
  }
  const std::uint64_t beyond = place.offset - inTile;
  // An offset must stay below inTile + remainder. At that bound the length would be 0, and the
  // gather loop, which advances by it, would not end.
  length = std::min<std::uint64_t>(length, layout.remainder - beyond);
  const TexelAt at{own(rest), static_cast<unsigned>(tx * layout.remainder + beyond), ty};
  return TilePiece{at, length};
}

StreamDomain domainOf(const PlanStream& s) {
  return StreamDomain{s.rank, s.domainMin, s.domainMax, s.extents, s.addressTranslated};
}

void openStagingBatch(std::vector<PlanStep>& steps) {
  steps.push_back(ClearModes{});
  steps.push_back(OpenBatch{});
}

}  // namespace

void appendGatherCopies(const PlanStream& input, const Blocks& blocks, const TileLayout& layout,
                        unsigned staging, unsigned rest, std::vector<PlanStep>& steps) {
  openStagingBatch(steps);
  // A run is contiguous in the input's texture but may cross tile rows and blocks, so it is cut
  // into pieces that are contiguous on both sides. The view index, the source column and the count
  // left move together by each piece's length.
  forEachTexelRun(input.textureWidth, domainOf(input), [&](const TexelRun& run) {
    std::uint64_t viewIndex = static_cast<std::uint64_t>(run.hostIndex);
    std::uint64_t x = static_cast<std::uint64_t>(run.x);
    for (std::uint64_t n = static_cast<std::uint64_t>(run.count); n > 0;) {
      const TilePiece piece = pieceOf(blocks, layout, staging, rest, viewIndex, n);
      const TexelAt from{PlanTexture{PlanTexture::Source, 0}, static_cast<unsigned>(x),
                         static_cast<unsigned>(run.y)};
      appendRowCopy(from, piece.at, static_cast<unsigned>(piece.length), steps);
      viewIndex += piece.length;
      x += piece.length;
      n -= piece.length;
    }
  });
  steps.push_back(CloseBatch{});
}

void appendScatterCopies(const PlanStream& target, const TileLayout& layout, unsigned result,
                         std::vector<PlanStep>& steps) {
  openStagingBatch(steps);
  // Tile n holds the folded value of target element n, so the run's host index serves as the tile
  // number. With 4 tiles across, a run of 5 elements from tile 6 is cut into 2 texels from (2, 1)
  // and 3 texels from (0, 2).
  forEachTexelRun(target.textureWidth, domainOf(target), [&](const TexelRun& run) {
    std::uint64_t tile = static_cast<std::uint64_t>(run.hostIndex);
    std::uint64_t x = static_cast<std::uint64_t>(run.x);
    for (std::uint64_t n = static_cast<std::uint64_t>(run.count); n > 0;) {
      const unsigned tx = static_cast<unsigned>(tile % layout.tilesAcross);
      const unsigned ty = static_cast<unsigned>(tile / layout.tilesAcross);
      const std::uint64_t length = std::min<std::uint64_t>(n, layout.tilesAcross - tx);
      const TexelAt to{PlanTexture{PlanTexture::Target, 0}, static_cast<unsigned>(x),
                       static_cast<unsigned>(run.y)};
      appendRowCopy(TexelAt{own(result), tx, ty}, to, static_cast<unsigned>(length), steps);
      tile += length;
      x += length;
      n -= length;
    }
  });
  steps.push_back(CloseBatch{});
}

}  // namespace vireo
