/*
 * Runs a copy, a doubling and two lengths of multiply-add chain over float arrays, each element
 * independent of its neighbours, so several can be computed per step.
 */
#include "perf/kernel_loops.h"

namespace perf {

// One clone per function is chosen at run time from the CPU's features; "default" serves CPUs
// without AVX2.
#define PERF_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

// __restrict is the caller's promise that out doesn't overlap in, so in-place calls are not
// allowed.
PERF_VECTOR_CLONES void VectorLoops::copy(const float* __restrict in, float* __restrict out,
                                          std::size_t floats) {
  for (std::size_t i = 0; i < floats; ++i) out[i] = in[i];
}
PERF_VECTOR_CLONES void VectorLoops::ops1(const float* __restrict in, float* __restrict out,
                                          std::size_t floats) {
  for (std::size_t i = 0; i < floats; ++i) out[i] = in[i] + in[i];
}
PERF_VECTOR_CLONES void VectorLoops::ops16(const float* __restrict in, float* __restrict out,
                                           std::size_t floats) {
  for (std::size_t i = 0; i < floats; ++i) out[i] = kestrel::multiplyAddChain<8>(in[i]);
}
PERF_VECTOR_CLONES void VectorLoops::ops64(const float* __restrict in, float* __restrict out,
                                           std::size_t floats) {
  for (std::size_t i = 0; i < floats; ++i) out[i] = kestrel::multiplyAddChain<32>(in[i]);
}

}  // namespace perf
