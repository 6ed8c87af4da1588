// Sum reductions end to end on the GPU back end (programs for the factors 2
// to 3 or 2 to 8, run by the GPU core's reduction draws) against the CPU
// back end, into host variables of one to four floats and into streams, over
// sizes that divide evenly and sizes that leave elements over (the GPU
// core's slop draws, their accumulation and the end of each axis).
// The data are small integers, so every partial sum is exact in float and
// both back ends must give the same sums whatever order they add in.
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gpu/conformance.h"
#include "tests/gpu/conformance_kernels.h"
#include "tests/gpu/testkernels.h"

namespace conformance {
namespace {

struct ReduceCase {
  const char* name;
  int type;                      // components of the elements
  std::vector<unsigned> input;   // extents, slowest first
  std::vector<unsigned> target;  // extents of a target stream; empty: a host variable
  int maxFactor;                 // the kernel has techniques for factors 2 to maxFactor
};

void PrintTo(const ReduceCase& c, std::ostream* os) { *os << c.name; }

// How the GPU core folds each case: the factor of each draw along an axis,
// and the elements of each block left over, which it folds on the side (the
// first time along an axis by copying one element or reducing several,
// afterwards accumulating into what it set aside) and adds back at the end
// of the axis.
const ReduceCase kCases[] = {
    // 3 with 1 over (copied), then 2.
    {"line7_factors2to3", 1, {7}, {}, 3},
    // One draw of factor 7.
    {"line7_factors2to8", 1, {7}, {}, 8},
    // 8 with 5 over (reduced by factor 5).
    {"line13_factors2to8", 1, {13}, {}, 8},
    // 8, 5, 5, 5.
    {"line1000_factors2to8", 1, {1000}, {}, 8},
    // 2, 2, 2, then 2 with 1 over (copied), 2, 3 with 1 over (accumulated by
    // factor 2), 2, 3 with 2 over (accumulated by factor 3).
    {"line1000_factors2to3", 1, {1000}, {}, 3},
    // 2 with 1 over (copied) on a block of 200 groups, whose reads would
    // drift past the texel if one draw were stretched over the leftover.
    {"line401_factors2to3", 1, {401}, {}, 3},
    // 6 with 1 over (copied), 2, 2 with 1 over (accumulated), 8 with 1 over
    // (accumulated), 5.
    {"line997_factors2to8", 1, {997}, {}, 8},
    // Along x then y: 6, 5; 5, 4.
    {"grid30x20_float2", 2, {20, 30}, {}, 8},
    // 8 with 1 over (copied), 2; 5.
    {"grid17x5_float3", 3, {5, 17}, {}, 8},
    // 8, 8; 6 with 1 over (copied), 6.
    {"grid64x37_float4", 4, {37, 64}, {}, 8},
    // Into streams.
    {"grid6x4_to_3x2", 1, {4, 6}, {2, 3}, 8},
    {"grid6x4_to_3x2_float4", 4, {4, 6}, {2, 3}, 8},
    // Nothing to fold: the final copy alone.
    {"grid6x4_to_6x4", 1, {4, 6}, {4, 6}, 8},
    // Blocks of 5: 3 with 2 over (reduced by factor 2).
    {"line10_to_2_factors2to3", 1, {10}, {2}, 3},
    // Blocks of 125: 2 with 1 over, 2, 3 with 1 over, 2, 3 with 2 over.
    {"line1000_to_8_factors2to3", 1, {1000}, {8}, 3},
    // Blocks of 7 x 7: 3 with 1 over, then 2, along each axis.
    {"grid35x21_to_5x3_float4_factors2to3", 4, {21, 35}, {3, 5}, 3},
};

std::size_t product(const std::vector<unsigned>& extents) {
  std::size_t n = 1;
  for (unsigned e : extents) n *= e;
  return n;
}

// Integers from -50 to 50.
std::vector<float> integerValues(std::size_t count, std::uint32_t seed) {
  std::vector<float> values(count);
  std::uint32_t state = seed * 2654435761u + 7u;
  for (float& v : values) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    v = static_cast<float>(static_cast<int>(state % 101u) - 50);
  }
  return values;
}

// The reduction on `runtime`: the target's floats (the host variable's
// `type` floats, or the whole target stream).
std::vector<float> runSum(vireo::Runtime* runtime, const ReduceCase& c,
                          const std::vector<float>& data) {
  StreamPtr in = makeStream(runtime, c.type, c.input);
  in->writeFromHost(data.data());
  KernelPtr kernel = makeKernel(runtime, testkernels::reductionTable('+', c.type, c.maxFactor));
  kernel->addStreamArg(in.get());
  if (c.target.empty()) {
    // The variable is larger than the kind: the floats past it stay as set.
    std::vector<float> variable(5, -1234.0f);
    kernel->addReduceArg(variable.data(), c.type);
    kernel->runReduce();
    for (std::size_t i = static_cast<std::size_t>(c.type); i < variable.size(); ++i)
      EXPECT_EQ(variable[i], -1234.0f) << "float " << i << " of the host variable";
    variable.resize(static_cast<std::size_t>(c.type));
    return variable;
  }
  vireo::StreamHandle target =
      vireo::StreamHandle::adopt(makeStream(runtime, c.type, c.target).release());
  kernel->addReduceArg(&target, 0);
  kernel->runReduce();
  std::vector<float> result(product(c.target) * static_cast<std::size_t>(c.type));
  target.readToHost(result.data());
  return result;
}

// The expected sums, block by block: target element t sums the input
// elements whose index along each dimension divides down to t's.
std::vector<float> expectedSums(const ReduceCase& c, const std::vector<float>& data) {
  const std::vector<unsigned> target =
      c.target.empty() ? std::vector<unsigned>(c.input.size(), 1u) : c.target;
  const std::size_t rank = c.input.size();
  std::vector<double> sums(product(target) * static_cast<std::size_t>(c.type), 0.0);
  const std::size_t elements = product(c.input);
  for (std::size_t e = 0; e < elements; ++e) {
    std::size_t rest = e;
    std::size_t t = 0;
    std::size_t stride = 1;
    for (std::size_t d = rank; d-- > 0;) {
      const std::size_t index = rest % c.input[d];
      rest /= c.input[d];
      t += index / (c.input[d] / target[d]) * stride;
      stride *= target[d];
    }
    for (int k = 0; k < c.type; ++k)
      sums[t * c.type + k] += data[e * static_cast<std::size_t>(c.type) + k];
  }
  return std::vector<float>(sums.begin(), sums.end());
}

class ReductionConformance : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReductionConformance, SumsEqualCPUSums) {
  const ReduceCase& c = GetParam();
  const std::vector<float> data =
      integerValues(product(c.input) * static_cast<std::size_t>(c.type), 3);
  const std::vector<float> expected = expectedSums(c, data);
  EXPECT_EQ(bitDifferences(expected, runSum(cpuRuntime(), c, data)), "") << "cpu";
  EXPECT_EQ(bitDifferences(expected, runSum(gpuRuntime(), c, data)), "") << gpuBackEnd().title;
}

// The runtime keeps its scratch textures from run to run, only ever larger
// and with more components, holding what earlier runs left: every case run
// after every other (forwards, then backwards) still gives its own sums.
TEST(ReductionSequence, ScratchTexturesCarryNothingOver) {
  std::vector<const ReduceCase*> order;
  for (const ReduceCase& c : kCases) order.push_back(&c);
  for (auto it = std::rbegin(kCases); it != std::rend(kCases); ++it) order.push_back(&*it);
  std::uint32_t seed = 10;
  for (const ReduceCase* c : order) {
    const std::vector<float> data =
        integerValues(product(c->input) * static_cast<std::size_t>(c->type), ++seed);
    EXPECT_EQ(bitDifferences(expectedSums(*c, data), runSum(gpuRuntime(), *c, data)), "")
        << c->name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllReductions, ReductionConformance, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReduceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace conformance
