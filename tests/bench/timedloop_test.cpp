// A timed loop ends when the device has finished its work: the benchmark's
// kernel test on the Direct3D 9 back end over a device that queues its draws
// (each call returns at once while the device works on, as on Wine and
// hardware drivers), and vireo::finish before any runtime exists.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/buffers.h"
#include "bench/kerneltests.h"
#include "bench/testtable.h"
#include "tests/gpu/dx9/dx9testing.h"
#include "tests/gpu/dx9/queueingdevice.h"
#include "tests/support/testing.h"
#include "vireo/vxr.h"

namespace {

const auto* const gDeathTestStyle =
    ::testing::AddGlobalTestEnvironment(new testing_support::ThreadsafeDeathTests);

TEST(FinishBeforeAnyRuntime, CreatesNone) {
  // A runtime made here would write its warning block: VXR_RUNTIME is unset.
  EXPECT_EXIT(
      {
        unsetenv("VXR_RUNTIME");
        vireo::finish();
        std::fputs("finished\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^finished\n$");
}

TEST(TimedLoop, EndsWhenTheDeviceHasFinishedTheLoopsDraws) {
  // 2 ms of device time for each of the loop's 1024 draws: at least 2.048 s
  // from the first draw, most of it after the loop's last call returned.
  constexpr auto kDrawCost = std::chrono::milliseconds(2);
  IDirect3DDevice9* device = testing_support::makeDevice();
  ASSERT_NE(device, nullptr) << "no Direct3D 9 device could be made";
  // The runtime lives until the process ends; so does its device.
  static testing_support::QueueingDevice* queueing =
      new testing_support::QueueingDevice(device, kDrawCost);
  ASSERT_NE(vireo::Runtime::instance("dx9", queueing), nullptr);

  std::vector<float> floatSource(kestrel::kFloatBufferBytes / sizeof(float), 1.0f);
  std::vector<float> float4Source(kestrel::kFloat4BufferBytes / sizeof(float), 1.0f);
  std::vector<float> floatResult(floatSource.size());
  std::vector<float> float4Result(float4Source.size());
  const kestrel::HostBuffers buffers{floatSource.data(), float4Source.data(), floatResult.data(),
                                     float4Result.data()};
  const kestrel::BenchTest* copy = nullptr;
  for (const kestrel::BenchTest& t : kestrel::benchTests()) {
    if (t.number == 9) copy = &t;  // opb_copy (float : 512x 512): a draw per iteration
  }
  ASSERT_NE(copy, nullptr);
  const kestrel::Measurement m = kestrel::runKernelTest(*copy, buffers, false);
  const double owedSeconds =
      std::chrono::duration<double>(kDrawCost * kestrel::kIterations).count();
  EXPECT_GE(m.seconds, owedSeconds);
}

}  // namespace
