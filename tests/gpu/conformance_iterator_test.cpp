// Iterators end to end: kernels that copy one 1-D or 2-D iterator (texture-
// coordinate set 0), or two of them (sets 0 and 1), into a stream, run on
// the GPU back end (programs writing the interpolants) and on the CPU back
// end (functions copying the iterators' elements), compared with each other
// and with the exact values.
//
// The back ends place their values differently by design: the CPU iterator
// adds 1e-6 to every value, the GPU iterator adds nothing, but a GPU
// context's iterator interpolants may carry an offset of their own
// (gpuBackEnd().iteratorOffset: 1e-5 on OpenGL, which keeps a coordinate
// that lands on a texel edge inside the texel; none on Direct3D 9, whose
// pixel centres lie where the interpolants take their exact values). Value
// i of n therefore is a + (b - a) i / n + 1e-6 on the CPU and
// a + (b - a) i / n + that offset on the GPU, each up to its own rounding:
// the CPU's is one rounding to float, the rasteriser's is the float
// arithmetic of interpolating across the triangle, whose far vertex carries
// a + 2 (b - a).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gpu/conformance.h"
#include "tests/gpu/conformance_kernels.h"

namespace conformance {
namespace {

constexpr double kCPUOffset = 1e-6;

struct IterCase {
  const char* name;
  int type;                                // components of each iterator
  std::vector<unsigned> extents;           // slowest first
  std::vector<std::vector<float>> ranges;  // per iterator: start vector, then end vector
};

void PrintTo(const IterCase& c, std::ostream* os) { *os << c.name; }

const IterCase kCases[] = {
    {"line300_float_pair", 1, {300}, {{-3.0f, 5.0f}, {100.0f, -50.0f}}},
    {"line100_float4", 4, {100}, {{0.0f, 1.0f, -2.0f, 100.0f, 1.0f, 0.0f, 2.0f, -100.0f}}},
    {"line64_float2_pair", 2, {64}, {{0.0f, 0.5f, 64.0f, -0.5f}, {-1.0f, 7.0f, 1.0f, 9.0f}}},
    {"grid40x60_float2", 2, {40, 60}, {{0.0f, 0.0f, 60.0f, 40.0f}}},
    {"grid25x32_float2_pair", 2, {25, 32},
     {{0.25f, -1.0f, 0.75f, 3.0f}, {1000.0f, 0.0f, 0.0f, 1000.0f}}},
};

// The exact value of component c of element `element` (row-major over the
// extents) of an iterator with the given range.
double exactValue(const IterCase& it, const std::vector<float>& range, std::size_t element,
                  int c) {
  std::size_t index;
  unsigned count;
  if (it.extents.size() == 1) {
    index = element;
    count = it.extents[0];
  } else {
    // Component 0 runs along the fastest dimension, component 1 along rows.
    index = c == 0 ? element % it.extents[1] : element / it.extents[1];
    count = c == 0 ? it.extents[1] : it.extents[0];
  }
  const double a = range[c];
  const double b = range[it.type + c];
  return a + (b - a) * static_cast<double>(index) / count;
}

// The kernel's output: the iterators' elements one after another.
std::vector<float> runCopy(vireo::Runtime* runtime, const IterCase& c) {
  const unsigned rank = static_cast<unsigned>(c.extents.size());
  const int count = static_cast<int>(c.ranges.size());
  std::vector<IterPtr> iterators;
  for (const std::vector<float>& range : c.ranges)
    iterators.emplace_back(runtime->newIter(c.type, rank, c.extents.data(), range.data()));
  StreamPtr out = makeStream(runtime, c.type * count, c.extents);
  KernelPtr kernel =
      makeKernel(runtime, count == 1 ? iteratorCopyTable(c.type) : iteratorPairTable(c.type));
  for (const IterPtr& it : iterators) kernel->addIterArg(it.get());
  kernel->addOutputArg(out.get());
  kernel->runMap();
  std::size_t elements = 1;
  for (unsigned e : c.extents) elements *= e;
  std::vector<float> result(elements * static_cast<std::size_t>(c.type * count));
  out->readToHost(result.data());
  return result;
}

class IteratorConformance : public ::testing::TestWithParam<IterCase> {};

TEST_P(IteratorConformance, MatchesCPUBesidesTheOffsets) {
  const IterCase& c = GetParam();
  const double gpuOffset = gpuBackEnd().iteratorOffset;
  const std::vector<float> gpu = runCopy(gpuRuntime(), c);
  const std::vector<float> cpu = runCopy(cpuRuntime(), c);
  ASSERT_EQ(gpu.size(), cpu.size());

  // The largest magnitude the interpolation handles, per output component:
  // the far vertex's value a + 2 (b - a).
  const int width = c.type * static_cast<int>(c.ranges.size());
  std::vector<double> scale(width);
  for (int k = 0; k < width; ++k) {
    const std::vector<float>& range = c.ranges[k / c.type];
    const double a = range[k % c.type];
    const double b = range[c.type + k % c.type];
    scale[k] = std::max({std::fabs(a), std::fabs(a + 2 * (b - a)), 1.0});
  }
  const double eps = std::numeric_limits<float>::epsilon();
  double worstCPU = 0;   // |cpu - (exact + 1e-6)|, in units of eps x scale
  double worstGPU = 0;   // |gpu - (exact + gpuOffset)|, likewise
  double worstPair = 0;  // |gpu - (cpu - 1e-6 + gpuOffset)|, absolute
  for (std::size_t i = 0; i < gpu.size(); ++i) {
    const int k = static_cast<int>(i % width);
    const double exact = exactValue(c, c.ranges[k / c.type], i / width, k % c.type);
    const double unit = eps * scale[k];
    worstCPU = std::max(worstCPU, std::fabs(cpu[i] - (exact + kCPUOffset)) / unit);
    worstGPU = std::max(worstGPU, std::fabs(gpu[i] - (exact + gpuOffset)) / unit);
    worstPair = std::max(worstPair, std::fabs(gpu[i] - (cpu[i] - kCPUOffset + gpuOffset)));
  }
  // The CPU's value is rounded once or twice (t, then the value); the
  // rasteriser's plane equation adds a few roundings of the scale's size.
  // Over the narrow ranges a unit is below 1e-6, so there the bounds also
  // pin each back end's own offset; the wide ranges test the interpolation.
  EXPECT_LE(worstCPU, 1.0);
  EXPECT_LE(worstGPU, 2.0);
  std::printf("%s: largest deviation in units of float epsilon x magnitude: cpu %.3f, "
              "%s %.3f; largest |%s - (cpu - 1e-6 + %g)| = %.3g\n",
              c.name, worstCPU, gpuBackEnd().title, worstGPU, gpuBackEnd().title, gpuOffset,
              worstPair);
}

INSTANTIATE_TEST_SUITE_P(AllIterators, IteratorConformance, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IterCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace conformance
