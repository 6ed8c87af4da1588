// The arithmetic of a GPU kernel as plain values: what a map draws and
// with which technique, and which texels each draw of a reduction reads and
// writes, in which textures. The kernel (gpukernel) replays a plan through
// the context; everything here is pure: no graphics call, no context, no
// report. What the planner cannot run comes back as a refusal (the message
// of the fatal report the kernel then makes).
//
// A map draws the rectangle of its first output once per pass of the first
// technique whose address translation fits its streams. The plan says which
// technique, over which domain of the output's texture, with which
// translation constants and coordinates, and which inputs are read from a
// copy resampled on the host because interpolated coordinates would not
// pick their elements exactly.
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

#include "vireo/vxr.h"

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
// Maps

// A domain of a texture as the context's domain operations take it
// (domainOutputRegion, domainInterpolant): `rank` entries, slowest first.
struct PlanDomain {
  unsigned rank = 1;
  int domainMin[4] = {0, 0, 0, 0};
  int domainMax[4] = {1, 1, 1, 1};
};

// The domain a map over this view draws: with address translation the whole
// texture, as rank 2 from (0, 0) to (textureHeight, textureWidth), because
// translated elements run across whole rows; otherwise the view's domain.
PlanDomain drawnDomain(const PlanStream& view);

// What the planner needs of a map technique.
struct MapTechnique {
  bool addressTranslation = false;
  bool fullAddressTranslation = false;
};

struct MapRequest {
  PlanStream output;                     // the first output view
  std::vector<PlanStream> inputs;        // the input streams, in the order added
  std::vector<PlanStream> gathers;       // the gather streams, in the order added
  std::vector<MapTechnique> techniques;  // in the descriptor's order
};

// An input the map reads from a copy made on the host at the output view's
// size: copy element i (per dimension) is the input view's element
// floor(i * span / count), as the CPU back end reads it.
struct MapResample {
  unsigned input;       // index into MapRequest::inputs
  unsigned extents[4];  // the copy's extents, slowest first, the input's rank
};

// The kernel's global entries of an address-translated map. With E the
// output stream's extents fastest first, dmin and dmax its view's domain
// fastest first, W its texture width, and i below its rank (other components
// 0 unless said): constant 0 (1, W, 0, 0); 1 E[0] ... E[i]; 2 its
// reciprocal; 3 1 / (E[0] ... E[i - 1]); 4 dmin[i]; 5 dmax[i] - dmin[i] - 0.5,
// 0.5 beyond the rank; 6 1 / E[i]; 7 (1, 1, 1, 1).
struct MapTranslation {
  float4 constants[8];
  // Global interpolant 0: coordinates over this domain of the output's
  // texture (rank 2: the drawn rectangle) while the drawn rectangle is drawn.
  PlanDomain coordinates;
  // Global interpolant 1: values from `start` to `end` over the drawn
  // rectangle, the texel position of every pixel drawn.
  float2 start, end;
};

struct MapPlan {
  // Null when the map can run; otherwise why not.
  const char* refusal = nullptr;
  // The output view has an empty dimension: nothing is drawn and nothing
  // else is decided (nor refused).
  bool drawsNothing = false;
  // The output view is not its whole stream.
  bool outputIsSubdomain = false;
  // Some stream the programs address is translated; `full`: and some input
  // lies over another domain than the output's. The technique chosen
  // translates exactly when `translate` holds.
  bool translate = false;
  bool full = false;
  unsigned technique = 0;  // index into MapRequest::techniques
  // Every pass draws this domain of the output's texture (the context makes
  // the region of it); the rectangle it covers is drawnWidth x drawnHeight.
  PlanDomain region;
  unsigned drawnWidth = 0, drawnHeight = 0;
  // The output view's extents fastest first, 1 beyond its rank (the size
  // ratios of the arguments' constants are taken against them).
  unsigned outputDomainExtent[4] = {1, 1, 1, 1};
  MapTranslation translation;          // when `translate`
  std::vector<MapResample> resampled;  // when not `translate`, in input order
};

// The plan of one map, or its refusal: "input and output stream ranks do
// not match" when an input's rank differs from the output's, else "No
// appropriate map technique found" when no technique has the translation the
// streams need. The views are taken as they are: the kernel refuses those
// outside their streams before it draws, and such a plan is never drawn.
// Allocates only for the inputs it resamples.
MapPlan planMap(const MapRequest& request);

// An argument's constants against the output view's extents
// (MapPlan::outputDomainExtent), per dimension fastest first over the first
// `rank` dimensions of the argument's domain (slowest first), 0 beyond:
// how many of its elements fall on one output element (the size ratio:
// span / output extent where the span is larger, else 1), and one over how
// many output elements share one of its elements (the reciprocal upscale:
// 1 / (output extent / span) where the span is smaller, else 1). A
// zero-sized side gives 1 instead of dividing by zero: nothing is drawn over
// an empty domain, so the value only has to be harmless.
float4 sizeRatio(unsigned rank, const int* domainMin, const int* domainMax,
                 const unsigned* outputExtent);
float4 reciprocalUpscale(unsigned rank, const int* domainMin, const int* domainMax,
                         const unsigned* outputExtent);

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
