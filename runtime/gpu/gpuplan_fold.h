// The texture reduction of a reduction plan (gpuplan_reduce.h): one
// rectangle of texels folded into a smaller one whose width and height
// divide its own, each texel of the smaller taking its block of the larger.
//
// Along the axis with more to fold first (x on a tie), then the other; per
// step the technique of the largest factor that divides what is left, else
// the largest that leaves at most one element per block or takes the block
// in one draw. Elements left over (the slop) are folded aside into scratch
// texture 2 and combined back at the end of the axis; partial results
// ping-pong between scratch textures 0 and 1; a last copy moves the result
// into the destination.
#ifndef VIREO_RUNTIME_GPU_GPUPLAN_FOLD_H
#define VIREO_RUNTIME_GPU_GPUPLAN_FOLD_H

#include <vector>

#include "runtime/gpu/gpuplan_reduce.h"

namespace vireo {

// The rectangle `from` folded into the rectangle `to`.
struct TextureFold {
  PlanRect from;
  PlanRect to;
};

// Appends the fold's steps to `steps`, one batch (OpenBatch ... CloseBatch)
// that acquires the scratch textures it draws into, and returns null; or
// returns the refusal: an empty side, a side of `to` that does not divide
// the side of `from`, no technique, or a factor that would never end the
// fold or that `factors` (technique i folding factors[i] elements) lacks.
// The steps appended before a refusal are left for the caller to drop.
const char* appendTextureFold(const TextureFold& fold, const std::vector<int>& factors,
                              std::vector<PlanStep>& steps);

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUPLAN_FOLD_H
