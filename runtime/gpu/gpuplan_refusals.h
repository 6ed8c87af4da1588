// Why the reduction planner (gpuplan_reduce.h) refuses a reduction: each
// message once, for the parts of the planner that find it.
#ifndef VIREO_RUNTIME_GPU_GPUPLAN_REFUSALS_H
#define VIREO_RUNTIME_GPU_GPUPLAN_REFUSALS_H

namespace vireo {
namespace reduction_refusal {

inline constexpr char kEmpty[] = "Reductions to or from empty streams are not supported.";
inline constexpr char kWidthNotDivisor[] =
    "Reduction output width is not an integer divisor of input width";
inline constexpr char kHeightNotDivisor[] =
    "Reduction output height is not an integer divisor of input height";
inline constexpr char kNoTechniques[] = "Reduction kernel has no reduction techniques";
inline constexpr char kFactorTooSmall[] = "Attempt to reduce by a factor of less than 2";
inline constexpr char kFactorTooLarge[] = "Attempt to reduce by too large of a factor";
inline constexpr char kRanksDiffer[] =
    "Reductions between streams of different ranks are not supported";
inline constexpr char kTooLarge[] = "Reduction input view too large to lay out in blocks";

}  // namespace reduction_refusal
}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUPLAN_REFUSALS_H
