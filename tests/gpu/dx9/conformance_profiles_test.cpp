// The benchmark's eight kernels in each Direct3D 9 profile's texts ("ps20",
// "ps2b", "ps2a", "ps30"): a target table holding only that profile's
// descriptor (and the CPU function) makes the back end run that text. Small
// streams whose sizes are not powers of two, compared with the CPU back end
// as the whole-table runs are.
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/gpu/conformance.h"
#include "tests/gpu/conformance_bench.h"

namespace conformance {
namespace {

constexpr const char* kProfiles[] = {"ps20", "ps2b", "ps2a", "ps30"};

class ProfileConformance
    : public ::testing::TestWithParam<std::tuple<BenchKernel, const char*>> {};

TEST_P(ProfileConformance, MatchesCPU) {
  const BenchKernel& k = std::get<0>(GetParam());
  const char* profile = std::get<1>(GetParam());
  // A profile the device lacks would end the process at kernel creation.
  ASSERT_GT(gpuRuntime()->getContext()->rankTargetName(profile), 0)
      << "the device does not run " << profile;
  expectGPUMatchesCPU(k, benchTable(k, {profile}), {37, 53}, 37 + k.components);
}

std::string caseName(
    const ::testing::TestParamInfo<std::tuple<BenchKernel, const char*>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(AllKernelsAllProfiles, ProfileConformance,
                         ::testing::Combine(::testing::ValuesIn(kBenchKernels),
                                            ::testing::ValuesIn(kProfiles)),
                         caseName);

}  // namespace
}  // namespace conformance
