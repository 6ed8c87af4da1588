// The plan of a reduction (gpuplan.h): which texels each draw reads and
// writes, in which textures, as a list of steps the kernel replays.
//
// A reduction folds every target element's block of the input's domain:
// with the input view's extents e and the target's t (slowest first, all 1
// for a host value), block b[i] = e[i] / t[i] per dimension, and target
// element (j0, j1, ...) folds the input elements whose index i lies in
// [j b, (j + 1) b) in every dimension, counted from the view's minimum.
// The GPU folds rectangles of texels, so the planner arranges for each block
// to be one:
// - A directly stored input (rank 1 or 2, a whole stream or a view) into a
//   host value or a directly stored target of the same rank: the blocks are
//   rectangles of the input's texture already. The fold reads the view's
//   rectangle and writes the target view's rectangle, nothing else.
// - Everything else (translated layouts on either side, targets that are
//   views of translated streams): the input's elements are first copied,
//   run by run, into a staging texture in which target element n's block is
//   a w x h tile at tile (n mod tiles across, n div tiles across), n counted
//   row-major over the target view; a block that no rectangle of the
//   context's textures can hold keeps its last r elements in a second
//   staging texture of r x 1 tiles, folded on its own and combined with the
//   first by factor 2. The folded tiles are then the target view's elements,
//   copied into its texels run by run unless the tiles already lie where the
//   target keeps them.
// The fold itself is the runtime's texture reduction:
// along one axis and then the other, the largest factor that fits per draw,
// leftover elements folded aside in scratch texture 2, partial results
// ping-ponging between scratch textures 0 and 1.
//
// The planner's parts: gpuplan_fold (the texture reduction), gpuplan_blocks
// (the blocks and the tile layout chosen by its cost), gpuplan_staging (the
// copies into and out of the tiles), gpuplan_reduce (which of them a
// reduction takes).
#ifndef VIREO_RUNTIME_GPU_GPUPLAN_REDUCE_H
#define VIREO_RUNTIME_GPU_GPUPLAN_REDUCE_H

#include <cstdint>
#include <variant>
#include <vector>

#include "runtime/gpu/gpuplan.h"

namespace vireo {

struct ReductionRequest {
  PlanStream input;  // a view inside its stream, no dimension empty
  bool scalarTarget = true;
  PlanStream target;  // the target view when !scalarTarget, inside its stream
  // Technique i folds factors[i] elements into one (2, 3, 4, ... as the
  // descriptor lists them).
  std::vector<int> factors;
  // The largest width or height a texture may have.
  unsigned maxTextureExtent = 2048;
};

// A texture a plan names: the input's field texture, the target's (the
// target stream's field texture or the runtime's 1x1 target texture), one
// of the runtime's reduction scratch textures (index 0, 1 or 2), or one the
// plan asks for itself (index into ReductionPlan::textures).
struct PlanTexture {
  enum Role : std::uint8_t { Source, Target, Scratch, Own };
  Role role = Source;
  unsigned index = 0;
};
bool operator==(const PlanTexture& a, const PlanTexture& b);

// Coordinates reading texels [x0, x1) x [y0, y1) of a texture while an
// outWidth x outHeight rectangle is drawn (the context's rectInterpolant).
struct PlanRead {
  PlanTexture texture;
  unsigned outWidth, outHeight;
  unsigned x0, x1, y0, y1;
};

// A rectangle [x0, x1) x [y0, y1) of a texture.
struct PlanRect {
  PlanTexture texture;
  unsigned x0, x1, y0, y1;
};

// ---------------------------------------------------------------------------
// Steps: one struct per kind, each replayed as the calls its comment names.

// The context's two modes cleared: noteSubdomainOutput(false), then
// noteTranslatingTechnique(false).
struct ClearModes {};

// openPassBatch and closePassBatch.
struct OpenBatch {};
struct CloseBatch {};

// The runtime's scratch texture `index` (0 to 2), of at least width x
// height, from here on in the run.
struct AcquireScratch {
  unsigned index;
  unsigned width, height;
};

// A step of the texture reduction begins: the level-3 log line naming the
// factor of `technique` and `slop`, the elements each block leaves over.
struct FoldStepLog {
  unsigned technique;
  unsigned slop;
};

// One draw of technique `technique`: samplers[0] and [1] are the kernel's
// global samplers 0 and 1, `reads` its global interpolants 0 ..., the
// texture of `to` its global output 0; the coordinates are made, then the
// output region over `to`, then the technique's passes run.
struct FoldDraw {
  unsigned technique;
  PlanTexture samplers[2];
  std::vector<PlanRead> reads;
  PlanRect to;
};

// A main draw of a step of the texture reduction, with the factor it chose;
// the context's modes are left as they are.
struct MainFold {
  FoldDraw draw;
};

// A draw whose factor is fixed by what it combines (a block's leftover
// elements, an axis's partial result with its leftovers, a block's two
// staged parts): as a main draw, with the context's modes cleared after the
// output region is made, just before the technique's passes run.
struct FixedFactorFold {
  FoldDraw draw;
};

// One draw of the copy program: `from` (of its texture) into `to`.
struct CopyDraw {
  PlanRead from;
  PlanRect to;
};

// A texture reduction's result copied into its destination: the copy pixel
// program, the sampler, the render target, the coordinates, the output
// region, the draw.
struct ResultCopy {
  CopyDraw draw;
};

// The one leftover element of every block copied into scratch texture 2:
// the copy pixel program, the sampler, the coordinates, then the render
// target, the output region, the draw.
struct LeftoverCopy {
  CopyDraw draw;
};

// A run of texels copied into or out of the staging textures: the copy
// vertex program bound first (such a copy may be a run's first draw), then
// as a result copy.
struct StagingCopy {
  CopyDraw draw;
};

using PlanStep = std::variant<ClearModes, OpenBatch, CloseBatch, AcquireScratch, FoldStepLog,
                              MainFold, FixedFactorFold, ResultCopy, LeftoverCopy, StagingCopy>;

struct PlanSize {
  unsigned width, height;
};

struct ReductionPlan {
  // Null when the plan can run; otherwise why not, and no steps.
  const char* refusal = nullptr;
  // Textures the plan makes for itself (staging, partial results), with the
  // input's component count; they live for one run.
  std::vector<PlanSize> textures;
  std::vector<PlanStep> steps;
};

// The plan of one reduction, or its refusal (with no steps and no
// textures). A whole directly stored input into a host value or into a whole
// directly stored target (of its rank, or, whole streams both, of any) is
// the texture reduction alone: one batch, scratch textures 0 to 2 only, the
// final copy into the target. A direct view reads and writes only the views'
// rectangles. Anything else copies into the plan's own textures first.
ReductionPlan planReduction(const ReductionRequest& request);

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUPLAN_REDUCE_H
