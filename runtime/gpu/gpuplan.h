// The arithmetic of a GPU kernel as plain values: what a map draws and
// with which technique (gpuplan_map.h), and which texels each draw of a
// reduction reads and writes, in which textures. The kernel (gpukernel)
// replays a plan through the context; everything here is pure: no graphics
// call, no context, no report. What the planner cannot run comes back as a
// refusal (the message of the fatal report the kernel then makes).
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
//   an w x h tile at tile (n mod tiles across, n div tiles across), n counted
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
#ifndef VIREO_RUNTIME_GPU_GPUPLAN_H
#define VIREO_RUNTIME_GPU_GPUPLAN_H

#include <cstdint>
#include <vector>

namespace vireo {

// A stream argument as a plan sees it: the whole stream's extents, the view's
// domain (slowest first; entries past the rank are ignored) and the texture
// layout of its fields.
struct PlanStream {
  unsigned rank = 1;  // 1 to 4
  unsigned extents[4] = {1, 1, 1, 1};
  int domainMin[4] = {0, 0, 0, 0};
  int domainMax[4] = {1, 1, 1, 1};
  bool addressTranslated = false;
  unsigned textureWidth = 1;
  unsigned textureHeight = 1;
};

// ---------------------------------------------------------------------------
// Reductions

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

struct PlanStep {
  enum Kind : std::uint8_t {
    OpenBatch,
    CloseBatch,
    // Scratch texture `region.texture.index` of at least width x height.
    AcquireScratch,
    // Technique `technique` over `region`: samplers[0] and [1] are global
    // samplers 0 and 1, `reads` global interpolants 0 ..., region.texture
    // global output 0.
    Fold,
    // The copy program: reads[0] of its texture into `region`.
    Copy,
  };
  Kind kind = OpenBatch;
  unsigned technique = 0;
  // Fold: the context's two modes are cleared first (the fold's side and
  // finishing draws do; its main draws leave them).
  bool clearsModes = false;
  // Fold: the first draw of a fold step, whose factor and leftover count
  // (`slop`) the log reports.
  bool startsStep = false;
  unsigned slop = 0;
  // Copy: binds the coordinates before the target (the fold's leftover
  // copy) instead of after it, and binds the copy vertex
  // program first (the staging copies, which may be a run's first draws).
  bool readsBeforeTarget = false;
  bool bindsVertexProgram = false;
  unsigned width = 0, height = 0;  // AcquireScratch
  PlanTexture samplers[2];
  std::vector<PlanRead> reads;
  PlanRect region;
};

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

#endif  // VIREO_RUNTIME_GPU_GPUPLAN_H
