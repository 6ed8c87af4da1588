// The plan of a reduction (gpuplan_reduce.h): which of the texture fold
// (gpuplan_fold), the blocks' tile layout (gpuplan_blocks) and the staging
// copies (gpuplan_staging) a reduction takes, and in which textures.
#include "runtime/gpu/gpuplan_reduce.h"

#include <optional>

#include "runtime/gpu/gpuplan_blocks.h"
#include "runtime/gpu/gpuplan_fold.h"
#include "runtime/gpu/gpuplan_refusals.h"
#include "runtime/gpu/gpuplan_staging.h"

namespace vireo {

bool operator==(const PlanTexture& a, const PlanTexture& b) {
  return a.role == b.role && a.index == b.index;
}

namespace {

using namespace reduction_refusal;

constexpr PlanTexture kSource{PlanTexture::Source, 0};
constexpr PlanTexture kTarget{PlanTexture::Target, 0};

PlanTexture own(unsigned index) { return PlanTexture{PlanTexture::Own, index}; }

// A texture the plan makes for itself; its index among them.
unsigned addOwnTexture(ReductionPlan& plan, unsigned width, unsigned height) {
  plan.textures.push_back(PlanSize{width, height});
  return static_cast<unsigned>(plan.textures.size() - 1);
}

// Whole directly stored streams of different ranks fold texture into
// texture; anything else of different ranks has no block structure to
// follow.
const char* planAcrossRanks(const ReductionRequest& request, ReductionPlan& plan) {
  const PlanStream& in = request.input;
  const PlanStream& out = request.target;
  if (!isWholeStream(in) || !isWholeStream(out) || in.addressTranslated || out.addressTranslated)
    return kRanksDiffer;
  const TextureFold fold{PlanRect{kSource, 0, in.textureWidth, 0, in.textureHeight},
                         PlanRect{kTarget, 0, out.textureWidth, 0, out.textureHeight}};
  return appendTextureFold(fold, request.factors, plan.steps);
}

// A directly stored view's blocks are rectangles of its texture: the view's
// rectangle folds into the target view's.
TextureFold directFold(const ReductionRequest& request, const Blocks& blocks) {
  const PlanStream& in = request.input;
  const PlanStream& out = request.target;
  const bool two = in.rank == 2;
  const unsigned x = in.rank - 1;
  const unsigned fromX = static_cast<unsigned>(in.domainMin[x]);
  const unsigned fromY = two ? static_cast<unsigned>(in.domainMin[0]) : 0;
  unsigned toX = 0, toY = 0;
  if (!request.scalarTarget) {
    toX = static_cast<unsigned>(out.domainMin[x]);
    toY = two ? static_cast<unsigned>(out.domainMin[0]) : 0;
  }
  const unsigned height = two ? blocks.viewExtents[0] : 1;
  const unsigned targetHeight = two ? blocks.targetExtents[0] : 1;
  return TextureFold{
      PlanRect{kSource, fromX, fromX + blocks.viewExtents[x], fromY, fromY + height},
      PlanRect{kTarget, toX, toX + blocks.targetExtents[x], toY, toY + targetHeight}};
}

// A block too large for one tile folds its tile (staging) and its
// remainder (rest) apart, into plan textures of one texel per tile, and
// combines the two by factor 2 into `folded`.
const char* planSplitFold(const ReductionRequest& request, const TileLayout& layout,
                          unsigned staging, unsigned rest, const PlanRect& folded,
                          ReductionPlan& plan) {
  const unsigned across = layout.tilesAcross, rows = layout.tileRows;
  const unsigned first = addOwnTexture(plan, across, rows);
  const PlanRect tiles{own(staging), 0, across * layout.tileWidth, 0, rows * layout.tileHeight};
  const PlanRect tilesFolded{own(first), 0, across, 0, rows};
  const char* refusal =
      appendTextureFold(TextureFold{tiles, tilesFolded}, request.factors, plan.steps);
  if (refusal != nullptr) return refusal;
  unsigned second = rest;
  if (layout.remainder > 1) {
    second = addOwnTexture(plan, across, rows);
    const PlanRect remainders{own(rest), 0, across * layout.remainder, 0, rows};
    const PlanRect remaindersFolded{own(second), 0, across, 0, rows};
    refusal = appendTextureFold(TextureFold{remainders, remaindersFolded}, request.factors,
                                plan.steps);
    if (refusal != nullptr) return refusal;
  }
  if (request.factors.empty()) return kFactorTooLarge;
  plan.steps.push_back(ClearModes{});
  plan.steps.push_back(OpenBatch{});
  const PlanRead firstRead{own(first), across, rows, 0, across, 0, rows};
  const PlanRead secondRead{own(second), across, rows, 0, across, 0, rows};
  plan.steps.push_back(
      FixedFactorFold{FoldDraw{0, {own(first), own(second)}, {firstRead, secondRead}, folded}});
  plan.steps.push_back(CloseBatch{});
  return nullptr;
}

// Input elements copied into tiles, tiles folded, folded tiles copied into
// the target unless they are its texels already.
const char* planStaged(const ReductionRequest& request, const Blocks& blocks,
                       ReductionPlan& plan) {
  const std::optional<TileLayout> found = cheapestLayout(request, blocks);
  if (!found) return kTooLarge;
  const TileLayout& layout = *found;
  const unsigned across = layout.tilesAcross, rows = layout.tileRows;
  const unsigned staging =
      addOwnTexture(plan, across * layout.tileWidth, rows * layout.tileHeight);
  const unsigned rest =
      layout.remainder == 0 ? 0 : addOwnTexture(plan, across * layout.remainder, rows);
  appendGatherCopies(request.input, blocks, layout, staging, rest, plan.steps);

  const unsigned result = layout.tilesAreTarget ? 0 : addOwnTexture(plan, across, rows);
  const PlanTexture foldedInto = layout.tilesAreTarget ? kTarget : own(result);
  const unsigned x = layout.targetX, y = layout.targetY;
  const PlanRect folded{foldedInto, x, x + across, y, y + rows};
  const char* refusal = nullptr;
  if (layout.remainder == 0) {
    const PlanRect tiles{own(staging), 0, across * layout.tileWidth, 0, rows * layout.tileHeight};
    refusal = appendTextureFold(TextureFold{tiles, folded}, request.factors, plan.steps);
  } else {
    refusal = planSplitFold(request, layout, staging, rest, folded, plan);
  }
  if (refusal != nullptr) return refusal;
  if (!layout.tilesAreTarget) appendScatterCopies(request.target, layout, result, plan.steps);
  return nullptr;
}

const char* planSteps(const ReductionRequest& request, ReductionPlan& plan) {
  const PlanStream& in = request.input;
  const PlanStream& out = request.target;
  if (!request.scalarTarget && out.rank != in.rank) return planAcrossRanks(request, plan);
  const Blocks blocks = blocksOf(request);
  if (blocks.refusal != nullptr) return blocks.refusal;
  if (!in.addressTranslated && (request.scalarTarget || !out.addressTranslated))
    return appendTextureFold(directFold(request, blocks), request.factors, plan.steps);
  return planStaged(request, blocks, plan);
}

}  // namespace

ReductionPlan planReduction(const ReductionRequest& request) {
  ReductionPlan plan;
  plan.refusal = planSteps(request, plan);
  if (plan.refusal != nullptr) {
    plan.steps.clear();
    plan.textures.clear();
  }
  return plan;
}

}  // namespace vireo
