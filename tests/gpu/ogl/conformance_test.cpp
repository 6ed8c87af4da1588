// The benchmark's eight kernels on the OpenGL back end (their "arb" forms, on
// the machine's driver) against the CPU back end (their CPU forms), from one
// target table per kernel, over 512 x 512 and 1024 x 1024 streams of the
// conformance input values.
//
// What the driver does differently (Mesa's llvmpipe here), and what is
// therefore allowed:
//   - It runs fragment programs with denormals flushed to zero, on the
//     operands and on the result of every operation. A denormal input reads
//     as a zero of its sign; in a multiply-add chain that shrinks (input
//     near -1), the first product that falls below the smallest normal
//     float becomes a zero, so t = in * t + t stops changing and the chain
//     ends on that last normal value, while the CPU goes on into denormals
//     (or to zero). Where the input is a denormal, or the CPU result is
//     below the smallest normal (zeros included), the results may therefore
//     differ by up to two smallest normals (2^-125); the test also counts
//     how many of those differences are exactly what flush-to-zero
//     arithmetic gives. (A chain cannot climb back out of the denormal
//     range: that needs |1 + in| > 1, so in > 0 or in < -2, and then no step
//     is smaller than |in|.)
//   - Copies involve no arithmetic: bit-exact, denormals included.
// Everything else is bit-exact: the driver evaluates MAD as a rounded
// multiply followed by a rounded add, as the CPU forms do (no fusing into
// FMA, although this processor has FMA), and overflows to infinity where
// they do.
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bench/descriptors.h"
#include "bench/kernels.h"
#include "tests/gpu/ogl/conformance.h"

namespace conformance {
namespace {

using kestrel::KernelId;

constexpr int kArbTarget = 2;  // kestrel::kGPUTargets[2] is "arb"

struct BenchKernel {
  KernelId id;
  const char* name;
  int components;
  int multiplyAdds;  // 0: out = in + in; -1: a copy
  float ofOne;       // its result for an input of 1.0
  float ofMinusOne;  // and of -1.0
};

const BenchKernel kKernels[] = {
    {KernelId::CopyFloat, "copy_float", 1, -1, 1.0f, -1.0f},
    {KernelId::CopyFloat4, "copy_float4", 4, -1, 1.0f, -1.0f},
    {KernelId::Ops1Float, "ops1_float", 1, 0, 2.0f, -2.0f},
    {KernelId::Ops1Float4, "ops1_float4", 4, 0, 2.0f, -2.0f},
    {KernelId::Ops16Float, "ops16_float", 1, 8, 256.0f, 0.0f},
    {KernelId::Ops16Float4, "ops16_float4", 4, 8, 256.0f, 0.0f},
    {KernelId::Ops64Float, "ops64_float", 1, 32, 4294967296.0f, 0.0f},
    {KernelId::Ops64Float4, "ops64_float4", 4, 32, 4294967296.0f, 0.0f},
};

void PrintTo(const BenchKernel& k, std::ostream* os) { *os << k.name; }

// One run of the kernel from the table ("arb", descriptor), ("cpu",
// function) on `runtime`: input written, one map, output read back.
std::vector<float> runKernel(vireo::Runtime* runtime, const BenchKernel& k, unsigned size,
                             const std::vector<float>& input) {
  const std::vector<const void*> table = {
      "arb", &kestrel::kernelDescriptor(k.id, kArbTarget),
      "cpu", reinterpret_cast<const void*>(kestrel::cpuFunction(k.id)),
      nullptr, nullptr};
  StreamPtr in = makeStream(runtime, k.components, {size, size});
  StreamPtr out = makeStream(runtime, k.components, {size, size});
  in->writeFromHost(input.data());
  KernelPtr kernel = makeKernel(runtime, table);
  kernel->addStreamArg(in.get());
  kernel->addOutputArg(out.get());
  kernel->runMap();
  std::vector<float> result(input.size());
  out->readToHost(result.data());
  return result;
}

bool isDenormal(float v) { return std::fpclassify(v) == FP_SUBNORMAL; }

// A denormal as a processor with flush-to-zero and denormals-are-zero sees
// it: a zero of its sign.
float flush(float v) { return isDenormal(v) ? std::copysign(0.0f, v) : v; }

// The kernel's arithmetic with every operand and result flushed.
float flushedResult(const BenchKernel& k, float in) {
  const float x = flush(in);
  if (k.multiplyAdds == 0) return flush(x + x);
  float t = flush(flush(x * x) + x);
  for (int i = 1; i < k.multiplyAdds; ++i) t = flush(flush(x * t) + t);
  return t;
}

class BenchmarkKernelConformance
    : public ::testing::TestWithParam<std::tuple<BenchKernel, unsigned>> {};

TEST_P(BenchmarkKernelConformance, OpenGLMatchesCPU) {
  const BenchKernel& k = std::get<0>(GetParam());
  const unsigned size = std::get<1>(GetParam());
  const std::vector<float> input =
      inputValues(static_cast<std::size_t>(size) * size * k.components, size + k.components);
  const std::vector<float> gpu = runKernel(oglRuntime(), k, size, input);
  const std::vector<float> cpu = runKernel(cpuRuntime(), k, size, input);
  ASSERT_EQ(gpu.size(), cpu.size());

  // The values start 1.0, -1.0 (component x and y of the first element of
  // the float4 streams).
  EXPECT_EQ(bitsOf(gpu[0]), bitsOf(k.ofOne)) << describe(gpu[0]);
  EXPECT_EQ(bitsOf(gpu[1]), bitsOf(k.ofMinusOne)) << describe(gpu[1]);
  EXPECT_EQ(bitsOf(cpu[0]), bitsOf(k.ofOne)) << describe(cpu[0]);
  EXPECT_EQ(bitsOf(cpu[1]), bitsOf(k.ofMinusOne)) << describe(cpu[1]);

  if (k.multiplyAdds < 0) {
    EXPECT_EQ(bitDifferences(input, gpu), "");
    EXPECT_EQ(bitDifferences(input, cpu), "");
    return;
  }

  const float kSmallestNormal = std::numeric_limits<float>::min();
  std::size_t identical = 0;
  std::size_t underflow = 0;  // allowed differences
  std::size_t explained = 0;  // ... of which flush-to-zero arithmetic gives exactly
  std::size_t wrong = 0;
  std::string firstWrong;
  for (std::size_t i = 0; i < gpu.size(); ++i) {
    if (bitsOf(gpu[i]) == bitsOf(cpu[i])) {
      ++identical;
    } else if ((isDenormal(input[i]) || std::fabs(cpu[i]) < kSmallestNormal) &&
               std::fabs(gpu[i] - cpu[i]) <= 2 * kSmallestNormal) {
      ++underflow;
      if (bitsOf(gpu[i]) == bitsOf(flushedResult(k, input[i]))) ++explained;
    } else if (++wrong <= 8) {
      firstWrong += "[" + std::to_string(i) + "] in " + describe(input[i]) + ": cpu " +
                    describe(cpu[i]) + ", OpenGL " + describe(gpu[i]) + "\n";
    }
  }
  EXPECT_EQ(wrong, 0u) << firstWrong;
  std::printf("%s %ux%u: %zu floats, %zu bit-identical, %zu differ by underflow (%zu of them "
              "exactly as flush-to-zero arithmetic gives), %zu other\n",
              k.name, size, size, gpu.size(), identical, underflow, explained, wrong);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<BenchKernel, unsigned>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllKernels, BenchmarkKernelConformance,
                         ::testing::Combine(::testing::ValuesIn(kKernels),
                                            ::testing::Values(512u, 1024u)),
                         caseName);

}  // namespace
}  // namespace conformance
