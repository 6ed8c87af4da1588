// The benchmark's eight kernels on the GPU back end against the CPU back
// end, from target tables like the benchmark's own (all seven GPU targets'
// descriptors and the CPU function, so the back end picks the target it
// ranks best), over 512 x 512 and 1024 x 1024 streams of the conformance
// input values. What may differ is in conformance_bench.cpp.
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gpu/conformance_bench.h"

namespace conformance {
namespace {

class BenchmarkKernelConformance
    : public ::testing::TestWithParam<std::tuple<BenchKernel, unsigned>> {};

TEST_P(BenchmarkKernelConformance, MatchesCPU) {
  const BenchKernel& k = std::get<0>(GetParam());
  const unsigned size = std::get<1>(GetParam());
  const std::vector<const char*> targets(std::begin(kestrel::kGPUTargets),
                                         std::end(kestrel::kGPUTargets));
  expectGPUMatchesCPU(k, benchTable(k, targets), {size, size}, size + k.components);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<BenchKernel, unsigned>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllKernels, BenchmarkKernelConformance,
                         ::testing::Combine(::testing::ValuesIn(kBenchKernels),
                                            ::testing::Values(512u, 1024u)),
                         caseName);

}  // namespace
}  // namespace conformance
