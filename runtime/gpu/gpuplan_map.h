// The plan of a map (gpuplan.h): a map draws the rectangle of its first
// output once per pass of the first technique whose address translation fits
// its streams. The plan says which technique, over which domain of the
// output's texture, with which translation constants and coordinates, and
// which inputs are read from a copy resampled on the host because
// interpolated coordinates would not pick their elements exactly.
#ifndef VIREO_RUNTIME_GPU_GPUPLAN_MAP_H
#define VIREO_RUNTIME_GPU_GPUPLAN_MAP_H

#include <vector>

#include "runtime/gpu/gpuplan.h"
#include "vireo/vxr.h"

namespace vireo {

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

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUPLAN_MAP_H
