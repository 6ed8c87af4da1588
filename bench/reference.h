// Host references for the benchmark's results: the source pattern, what each
// kernel computes (plain host loops, written apart from the kernels' own
// code), and the comparison that finds the first bad element.
#ifndef KESTREL_BENCH_REFERENCE_H
#define KESTREL_BENCH_REFERENCE_H

#include <cstddef>
#include <cstdint>

#include "bench/shadertexts.h"

namespace kestrel {

// Fills `count` floats with a deterministic pattern of normal numbers in
// [0.5, 1), so that no kernel's chain overflows or meets a subnormal.
void fillSourcePattern(float* values, std::size_t count);

// What kernel `k` makes of one input component: each multiply and each add
// rounded to float on its own (this file is compiled without contraction).
float referenceComponent(KernelId k, float in);

// The multiply-adds in kernel `k`'s chain: 0, 0, 8 or 32.
int multiplyAddChainLength(KernelId k);

// How far (in units in the last place) a result may be from the reference
// when the driver may fuse multiply-adds: each fused step skips one product
// rounding (at most one ulp relative), and a step multiplies the running
// value by (1 + in) > 0 with no cancellation, so the relative errors add up:
// at most two ulps per step of the chain. Zero for chains without multiplies.
std::uint32_t fusedUlpBound(KernelId k);

struct Mismatch {
  std::size_t badCount = 0;
  std::size_t firstIndex = 0;  // float index of the first bad element
  float got = 0;
  float expected = 0;
};

// Compares `count` floats; an element is bad when it is more than `ulps`
// apart from the expected one (NaN is always bad).
Mismatch compareFloats(const float* got, const float* expected, std::size_t count,
                       std::uint32_t ulps);

}  // namespace kestrel

#endif  // KESTREL_BENCH_REFERENCE_H
