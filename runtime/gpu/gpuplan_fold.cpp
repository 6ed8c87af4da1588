// The texture reduction's steps (gpuplan_fold.h).
#include "runtime/gpu/gpuplan_fold.h"

#include <cstddef>
#include <utility>

#include "runtime/gpu/gpuplan_refusals.h"

namespace vireo {
namespace {

using namespace reduction_refusal;

PlanTexture scratch(unsigned index) { return PlanTexture{PlanTexture::Scratch, index}; }

unsigned widthOf(const PlanRect& r) { return r.x1 - r.x0; }
unsigned heightOf(const PlanRect& r) { return r.y1 - r.y0; }

// A technique, or why none fits.
struct Choice {
  unsigned technique = 0;
  const char* refusal = nullptr;
};

// The technique of a main draw that folds `perTarget` elements into each
// target element: walking down from the last, the first whose factor
// divides perTarget, else the first that leaves at most one element over
// or uses the block up in one draw, else technique 0.
Choice chooseFactor(const std::vector<int>& factors, unsigned perTarget) {
  if (factors.empty()) return {0, kNoTechniques};
  // A factor below 2 cannot fold anything and is passed over; it is refused
  // below should it be the only one left.
  Choice choice;
  bool haveCandidate = false;
  for (std::size_t i = factors.size(); i-- > 0;) {
    const int f = factors[i];
    if (f < 2) continue;
    const unsigned groups = perTarget / static_cast<unsigned>(f);
    const unsigned left = perTarget % static_cast<unsigned>(f);
    if (groups == 0) continue;
    if (left == 0) return {static_cast<unsigned>(i), nullptr};
    if ((groups == 1 || left == 1) && !haveCandidate) {
      choice.technique = static_cast<unsigned>(i);
      haveCandidate = true;
    }
  }
  // A factor below 2 would leave the size unchanged, one above perTarget
  // would shrink the axis to nothing: either way the fold would never end.
  if (factors[choice.technique] < 2) choice.refusal = kFactorTooSmall;
  else if (static_cast<unsigned>(factors[choice.technique]) > perTarget)
    choice.refusal = kFactorTooLarge;
  return choice;
}

// The technique of factor `factor` (technique factor - 2), for the draws
// whose factor is fixed by what they combine.
Choice techniqueOfFactor(const std::vector<int>& factors, unsigned factor) {
  if (factor < 2) return {0, kFactorTooSmall};
  if (factor - 2 >= factors.size()) return {0, kFactorTooLarge};
  return {factor - 2, nullptr};
}

// A fold under way.
struct FoldRun {
  FoldRun(const TextureFold& f, const std::vector<int>& techniqueFactors,
          std::vector<PlanStep>& planSteps)
      : fold(f), factors(techniqueFactors), steps(planSteps) {}

  const TextureFold fold;
  const std::vector<int>& factors;
  std::vector<PlanStep>& steps;
  // The scratch texture (0 or 1) holding the partial result; -1: none yet,
  // the partial result is still fold.from.
  int partial = -1;
  bool acquired[3] = {false, false, false};
  unsigned axis = 0;  // 0: folding along x (widths), 1: along y
  unsigned size[2] = {widthOf(fold.from), heightOf(fold.from)};  // of the partial result
  unsigned target[2] = {widthOf(fold.to), heightOf(fold.to)};
  unsigned sideDraws = 0;  // draws into scratch texture 2 along this axis
};

PlanTexture partialTexture(const FoldRun& run) {
  return run.partial < 0 ? run.fold.from.texture : scratch(static_cast<unsigned>(run.partial));
}

// Scratch texture `index` is acquired by the first draw into it, at that
// draw's size: later draws of the fold need no more.
void acquire(FoldRun& run, unsigned index, unsigned width, unsigned height) {
  if (run.acquired[index]) return;
  run.acquired[index] = true;
  run.steps.push_back(AcquireScratch{index, width, height});
}

// Coordinates reading [from, to) along the axis and [0, across) across it
// while an outAlong x outAcross rectangle (oriented alike) is drawn; reads
// of the folded texture are shifted to its rectangle.
PlanRead readAlong(const FoldRun& run, PlanTexture t, unsigned outAlong, unsigned outAcross,
                   unsigned from, unsigned to, unsigned across) {
  PlanRead r{t, outAlong, outAcross, from, to, 0, across};
  if (run.axis == 1) r = PlanRead{t, outAcross, outAlong, 0, across, from, to};
  if (t == run.fold.from.texture) {
    r.x0 += run.fold.from.x0;
    r.x1 += run.fold.from.x0;
    r.y0 += run.fold.from.y0;
    r.y1 += run.fold.from.y0;
  }
  return r;
}

// The rectangle [from, to) along the axis and [0, across) across it.
PlanRect rectAlong(const FoldRun& run, PlanTexture t, unsigned from, unsigned to,
                   unsigned across) {
  if (run.axis == 0) return PlanRect{t, from, to, 0, across};
  return PlanRect{t, 0, across, from, to};
}

// The main draws of a step folding `factor` elements (technique
// `technique`) of every block of `perTarget` along the axis of `src` into
// `dst`, leaving each block's last `slop` elements to the side draw.
// Output element k along the axis combines elements j of the k-th group of
// `factor` elements. Groups lie at one pitch along the whole axis when there
// is no slop or one group per block, and one draw reads them exactly.
// Otherwise one draw per block keeps the pitch exact: a single draw
// stretched over the blocks would drift up to (groups - 1) / groups of a
// texel within a block, and the back end's sampling nudge on top of that
// reads the next texel once blocks hold many groups.
void appendMainDraws(FoldRun& run, unsigned technique, unsigned perTarget, unsigned slop,
                     PlanTexture src, PlanTexture dst) {
  const unsigned factor = static_cast<unsigned>(run.factors[technique]);
  const unsigned targets = run.target[run.axis];
  const unsigned across = run.size[1 - run.axis];
  const unsigned groups = perTarget / factor;
  const bool onePitch = slop == 0 || groups == 1;
  const unsigned draws = onePitch ? 1 : targets;
  const unsigned outputsPerDraw = groups * targets / draws;
  const unsigned readPerDraw = onePitch ? perTarget * targets : groups * factor;
  for (unsigned b = 0; b < draws; ++b) {
    const unsigned first = b * perTarget;
    FoldDraw draw{technique, {src, src}, {},
                  rectAlong(run, dst, b * outputsPerDraw, (b + 1) * outputsPerDraw, across)};
    for (unsigned j = 0; j < factor; ++j) {
      draw.reads.push_back(readAlong(run, src, outputsPerDraw, across, first + j,
                                     first + readPerDraw + j, across));
    }
    run.steps.push_back(MainFold{std::move(draw)});
  }
}

// The last `slop` elements of every block of `perTarget` along the axis of
// `src`, which the main draws did not read, go into scratch texture 2: one
// texel per target element. A lone leftover is copied there; several are
// folded, and after an earlier side draw on this axis together with the
// side texture's own value (sampled while drawn into).
const char* appendSideDraw(FoldRun& run, PlanTexture src, unsigned perTarget, unsigned slop) {
  const unsigned targets = run.target[run.axis];
  const unsigned along = perTarget * targets;
  const unsigned across = run.size[1 - run.axis];
  acquire(run, 2, run.axis == 0 ? targets : across, run.axis == 0 ? across : targets);
  const PlanTexture side = scratch(2);
  const PlanRect into = rectAlong(run, side, 0, targets, across);
  const bool accumulate = run.sideDraws != 0;
  ++run.sideDraws;
  if (!accumulate && slop == 1) {
    // Target element t takes element t perTarget + perTarget - 1.
    const PlanRead last =
        readAlong(run, src, targets, across, perTarget - 1, along + perTarget - 1, across);
    run.steps.push_back(LeftoverCopy{{last, into}});
    return nullptr;
  }
  const Choice choice = techniqueOfFactor(run.factors, accumulate ? slop + 1 : slop);
  if (choice.refusal != nullptr) return choice.refusal;
  FoldDraw draw{choice.technique, {src, accumulate ? side : src}, {}, into};
  for (unsigned i = 0; i < slop; ++i) {
    const unsigned k = perTarget - slop + i;  // target element t reads element t perTarget + k
    draw.reads.push_back(readAlong(run, src, targets, across, k, along + k, across));
  }
  if (accumulate) draw.reads.push_back(readAlong(run, side, targets, across, 0, targets, across));
  run.steps.push_back(FixedFactorFold{std::move(draw)});
  return nullptr;
}

// One step along the axis: the technique chosen for what each block still
// holds, its main draws into the other ping-pong texture, and the side draw
// of its leftovers.
const char* appendStep(FoldRun& run) {
  const unsigned a = run.axis;
  const unsigned perTarget = run.size[a] / run.target[a];
  const Choice choice = chooseFactor(run.factors, perTarget);
  if (choice.refusal != nullptr) return choice.refusal;
  const unsigned factor = static_cast<unsigned>(run.factors[choice.technique]);
  const unsigned slop = perTarget % factor;

  unsigned folded[2] = {run.size[0], run.size[1]};
  folded[a] = (perTarget / factor) * run.target[a];
  const PlanTexture src = partialTexture(run);
  const unsigned dstIndex = static_cast<unsigned>((run.partial + 1) % 2);
  acquire(run, dstIndex, folded[0], folded[1]);
  run.steps.push_back(FoldStepLog{choice.technique, slop});
  appendMainDraws(run, choice.technique, perTarget, slop, src, scratch(dstIndex));
  run.size[a] = folded[a];

  if (slop != 0) {
    if (const char* refusal = appendSideDraw(run, src, perTarget, slop)) return refusal;
  }
  run.partial = static_cast<int>(dstIndex);
  return nullptr;
}

// After side draws on this axis, the partial result and the side texture
// combine by factor 2 into the partial result.
const char* finishAxis(FoldRun& run) {
  if (run.sideDraws == 0) return nullptr;
  const Choice choice = techniqueOfFactor(run.factors, 2);
  if (choice.refusal != nullptr) return choice.refusal;
  const PlanTexture result = partialTexture(run);
  const PlanTexture side = scratch(2);
  const unsigned along = run.size[run.axis];
  const unsigned across = run.size[1 - run.axis];
  FoldDraw draw{choice.technique, {result, side}, {}, rectAlong(run, result, 0, along, across)};
  draw.reads.push_back(readAlong(run, result, along, across, 0, along, across));
  draw.reads.push_back(readAlong(run, side, along, across, 0, along, across));
  run.steps.push_back(FixedFactorFold{std::move(draw)});
  run.sideDraws = 0;
  return nullptr;
}

// The result (the partial result, or `from` itself when nothing was folded)
// copied into `to`.
void appendResultCopy(FoldRun& run) {
  const PlanTexture result = partialTexture(run);
  const unsigned w = run.target[0];
  const unsigned h = run.target[1];
  PlanRead read{result, w, h, 0, w, 0, h};
  const PlanRect& from = run.fold.from;
  if (result == from.texture)
    read = PlanRead{result, w, h, from.x0, from.x0 + w, from.y0, from.y0 + h};
  run.steps.push_back(ResultCopy{{read, run.fold.to}});
}

const char* checkSizes(const TextureFold& fold) {
  const unsigned width = widthOf(fold.from), height = heightOf(fold.from);
  const unsigned toWidth = widthOf(fold.to), toHeight = heightOf(fold.to);
  if (width == 0 || height == 0 || toWidth == 0 || toHeight == 0) return kEmpty;
  if (width % toWidth != 0) return kWidthNotDivisor;
  if (height % toHeight != 0) return kHeightNotDivisor;
  return nullptr;
}

}  // namespace

const char* appendTextureFold(const TextureFold& fold, const std::vector<int>& factors,
                              std::vector<PlanStep>& steps) {
  if (const char* refusal = checkSizes(fold)) return refusal;
  FoldRun run(fold, factors, steps);
  const unsigned firstAxis = run.size[1] / run.target[1] > run.size[0] / run.target[0];
  steps.push_back(OpenBatch{});
  for (unsigned axis : {firstAxis, 1 - firstAxis}) {
    run.axis = axis;
    while (run.size[axis] != run.target[axis]) {
      if (const char* refusal = appendStep(run)) return refusal;
    }
    if (const char* refusal = finishAxis(run)) return refusal;
  }
  appendResultCopy(run);
  steps.push_back(CloseBatch{});
  return nullptr;
}

}  // namespace vireo
