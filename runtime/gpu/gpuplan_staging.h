// The staging copies of a reduction plan (gpuplan_reduce.h): the input
// view's elements copied run by run into the tiles of their blocks
// (gpuplan_blocks.h), and the folded tiles copied into the target view's
// texels. Each copy is one row of texels; a copy whose source and
// destination both continue the copy before it is joined to that one.
#ifndef VIREO_RUNTIME_GPU_GPUPLAN_STAGING_H
#define VIREO_RUNTIME_GPU_GPUPLAN_STAGING_H

#include <vector>

#include "runtime/gpu/gpuplan_blocks.h"
#include "runtime/gpu/gpuplan_reduce.h"

namespace vireo {

// Appends one batch (ClearModes, OpenBatch, ..., CloseBatch) copying every
// element of the input view into its block's tile: the first tileWidth x
// tileHeight elements of a block into plan texture `staging`, the rest into
// plan texture `rest`.
void appendGatherCopies(const PlanStream& input, const Blocks& blocks, const TileLayout& layout,
                        unsigned staging, unsigned rest, std::vector<PlanStep>& steps);

// Appends one batch (ClearModes, OpenBatch, ..., CloseBatch) copying every
// element of the target view from its tile of plan texture `result` (one
// texel per tile) into its texel of the target.
void appendScatterCopies(const PlanStream& target, const TileLayout& layout, unsigned result,
                         std::vector<PlanStep>& steps);

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUPLAN_STAGING_H
