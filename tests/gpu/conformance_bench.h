// The benchmark's eight kernels under the conformance tests: their table of
// cases, target tables made from the benchmark's own descriptors, and one
// run on the GPU back end compared with one on the CPU back end.
#ifndef KESTREL_TESTS_GPU_CONFORMANCE_BENCH_H
#define KESTREL_TESTS_GPU_CONFORMANCE_BENCH_H

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "bench/shadertexts.h"

namespace conformance {

struct BenchKernel {
  kestrel::KernelId id;
  const char* name;
  int components;
  int multiplyAdds;  // 0: out = in + in; -1: a copy
  float ofOne;       // its result for an input of 1.0
  float ofMinusOne;  // and of -1.0
};

extern const std::array<BenchKernel, kestrel::kKernelCount> kBenchKernels;

void PrintTo(const BenchKernel& k, std::ostream* os);

// The kernel's target table with the benchmark's descriptors for `targets`
// (names of kestrel::kGPUTargets, in the order given), then ("cpu", its
// CPU function) and the null pair.
std::vector<const void*> benchTable(const BenchKernel& k, const std::vector<const char*>& targets);

// Runs the kernel from `table` once on the GPU back end and once on the CPU
// back end over one-field streams of `extents` (slowest first) holding
// inputValues(…, seed), and checks both results: the values of 1.0 and
// -1.0 (the first two floats), copies bit-exact, arithmetic bit-exact but
// for the driver's denormal flushing. Prints a summary line.
void expectGPUMatchesCPU(const BenchKernel& k, const std::vector<const void*>& table,
                         const std::vector<unsigned>& extents, std::uint32_t seed);

}  // namespace conformance

#endif  // KESTREL_TESTS_GPU_CONFORMANCE_BENCH_H
