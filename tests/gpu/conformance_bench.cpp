// What the driver does differently from the CPU back end (Mesa's llvmpipe
// here, under every GPU back end: the Direct3D 9 stand-in runs its shaders
// as ARB fragment programs on the same driver), and what is therefore
// allowed:
//   - It runs fragment programs with denormals flushed to zero, on the
//     operands and on the result of every operation. A denormal input reads
//     as a zero of its sign; in a multiply-add chain that shrinks (input
//     near -1), the first product that falls below the smallest normal
//     float becomes a zero, so t = in * t + t stops changing and the chain
//     ends on that last normal value, while the CPU goes on into denormals
//     (or to zero). Where the input is a denormal, or the CPU result is
//     below the smallest normal (zeros included), the results may therefore
//     differ by up to two smallest normals (2^-125); the check also counts
//     how many of those differences are exactly what flush-to-zero
//     arithmetic gives. (A chain cannot climb back out of the denormal
//     range: that needs |1 + in| > 1, so in > 0 or in < -2, and then no step
//     is smaller than |in|.)
//   - Copies involve no arithmetic: bit-exact, denormals included.
// Everything else is bit-exact: the driver evaluates a multiply-add as a
// rounded multiply followed by a rounded add, as the CPU forms do (no fusing
// into FMA, although this processor has FMA), and overflows to infinity
// where they do.
#include "tests/gpu/conformance_bench.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "bench/descriptors.h"
#include "bench/kernels.h"
#include "tests/gpu/conformance.h"

namespace conformance {

using kestrel::KernelId;

const std::array<BenchKernel, kestrel::kKernelCount> kBenchKernels = {{
    {KernelId::CopyFloat, "copy_float", 1, -1, 1.0f, -1.0f},
    {KernelId::CopyFloat4, "copy_float4", 4, -1, 1.0f, -1.0f},
    {KernelId::Ops1Float, "ops1_float", 1, 0, 2.0f, -2.0f},
    {KernelId::Ops1Float4, "ops1_float4", 4, 0, 2.0f, -2.0f},
    {KernelId::Ops16Float, "ops16_float", 1, 8, 256.0f, 0.0f},
    {KernelId::Ops16Float4, "ops16_float4", 4, 8, 256.0f, 0.0f},
    {KernelId::Ops64Float, "ops64_float", 1, 32, 4294967296.0f, 0.0f},
    {KernelId::Ops64Float4, "ops64_float4", 4, 32, 4294967296.0f, 0.0f},
}};

void PrintTo(const BenchKernel& k, std::ostream* os) { *os << k.name; }

namespace {

int targetIndex(const char* name) {
  for (int t = 0; t < kestrel::kGPUTargetCount; ++t)
    if (std::strcmp(kestrel::kGPUTargets[t], name) == 0) return t;
  std::fprintf(stderr, "benchTable: no GPU target \"%s\"\n", name);
  std::abort();
}

// One run from the table on `runtime`: input written, one map, output read
// back.
std::vector<float> runKernel(vireo::Runtime* runtime, const BenchKernel& k,
                             const std::vector<const void*>& table,
                             const std::vector<unsigned>& extents,
                             const std::vector<float>& input) {
  StreamPtr in = makeStream(runtime, k.components, extents);
  StreamPtr out = makeStream(runtime, k.components, extents);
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

}  // namespace

std::vector<const void*> benchTable(const BenchKernel& k, const std::vector<const char*>& targets) {
  std::vector<const void*> table;
  for (const char* target : targets) {
    table.push_back(target);
    table.push_back(&kestrel::kernelDescriptor(k.id, targetIndex(target)));
  }
  table.insert(table.end(), {"cpu", reinterpret_cast<const void*>(kestrel::cpuFunction(k.id)),
                             nullptr, nullptr});
  return table;
}

void expectGPUMatchesCPU(const BenchKernel& k, const std::vector<const void*>& table,
                         const std::vector<unsigned>& extents, std::uint32_t seed) {
  std::size_t elements = 1;
  std::string shape;
  for (unsigned e : extents) {
    elements *= e;
    shape += (shape.empty() ? "" : "x") + std::to_string(e);
  }
  const std::vector<float> input = inputValues(elements * k.components, seed);
  const std::vector<float> gpu = runKernel(gpuRuntime(), k, table, extents, input);
  const std::vector<float> cpu = runKernel(cpuRuntime(), k, table, extents, input);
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
                    describe(cpu[i]) + ", " + gpuBackEnd().title + " " + describe(gpu[i]) + "\n";
    }
  }
  EXPECT_EQ(wrong, 0u) << firstWrong;
  std::printf("%s %s: %zu floats, %zu bit-identical, %zu differ by underflow (%zu of them "
              "exactly as flush-to-zero arithmetic gives), %zu other\n",
              k.name, shape.c_str(), gpu.size(), identical, underflow, explained, wrong);
}

}  // namespace conformance
