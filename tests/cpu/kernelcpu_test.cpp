// The benchmark's CPU kernel functions, which loop over runs, on shapes the
// benchmark itself never uses: row lengths that leave vector tails, views,
// scaled inputs, ranks 1 to 3, and an output that shares the input's data,
// through the runtime on several threads (the test program runs with
// VXR_CPU_THREADS=3); and each kernel's runs as compiled for every
// instruction set the processor has. The expected values come from a host
// model that walks the output element by element in row order, reading each
// input element whole before writing the output element, with every
// multiply and add rounded to float.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/kernelcpu.h"
#include "runtime/cpu/cpubands.h"
#include "runtime/cpu/cpustream.h"
#include "tests/support/streams.h"
#include "vireo/cpukernel.h"
#include "vireo/vxr.h"

namespace {

using vireo::AccessRead;
using vireo::AccessWrite;
using vireo::CPUStream;
using vireo::StreamInterface;

using Ref = testing_support::Owned<StreamInterface>;

float copyOf(float x) { return x; }
float sumOf(float x) { return x + x; }
template <int Steps>
float chainOf(float x) {
  volatile float t = x * x;  // volatile: each product and sum rounded apart
  t = t + x;
  for (int i = 1; i < Steps; ++i) {
    volatile float product = x * t;
    t = product + t;
  }
  return t;
}

struct BenchKernel {
  const char* name;
  vireo::CPUKernelFunction fn;
  kestrel::KernelId id;
  int comps;
  float (*op)(float);
};

using kestrel::KernelId;
const BenchKernel kKernels[] = {
    {"copy_float", kestrel::copy_float_cpu, KernelId::CopyFloat, 1, copyOf},
    {"copy_float4", kestrel::copy_float4_cpu, KernelId::CopyFloat4, 4, copyOf},
    {"ops1_float", kestrel::ops1_float_cpu, KernelId::Ops1Float, 1, sumOf},
    {"ops1_float4", kestrel::ops1_float4_cpu, KernelId::Ops1Float4, 4, sumOf},
    {"ops16_float", kestrel::ops16_float_cpu, KernelId::Ops16Float, 1, chainOf<8>},
    {"ops16_float4", kestrel::ops16_float4_cpu, KernelId::Ops16Float4, 4, chainOf<8>},
    {"ops64_float", kestrel::ops64_float_cpu, KernelId::Ops64Float, 1, chainOf<32>},
    {"ops64_float4", kestrel::ops64_float4_cpu, KernelId::Ops64Float4, 4, chainOf<32>},
};

// A stream's extents and the view the kernel gets, slowest first.
struct View {
  std::vector<unsigned> extents;
  std::vector<int> min;
  std::vector<int> max;
};

View whole(std::vector<unsigned> extents) {
  View v{extents, std::vector<int>(extents.size(), 0), {}};
  for (unsigned e : extents) v.max.push_back(static_cast<int>(e));
  return v;
}

Ref viewOf(CPUStream* s, const View& v) {
  const unsigned d = static_cast<unsigned>(v.extents.size());
  int lo[3], hi[3];
  for (unsigned k = 0; k < d; ++k) {
    lo[k] = v.min[d - 1 - k];
    hi[k] = v.max[d - 1 - k];
  }
  if (d == 1) return Ref(s->domain(lo[0], hi[0]));
  if (d == 2) return Ref(s->domain(vireo::int2(lo[0], lo[1]), vireo::int2(hi[0], hi[1])));
  return Ref(s->domain(vireo::int3(lo[0], lo[1], lo[2]), vireo::int3(hi[0], hi[1], hi[2])));
}

// Element number of output position p in view v (spans of the output:
// outSpans), at the scaled position.
std::size_t elementAt(const View& v, const std::vector<unsigned>& p,
                      const std::vector<unsigned>& outSpans) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < v.extents.size(); ++i) {
    const std::uint64_t span = static_cast<unsigned>(v.max[i] - v.min[i]);
    const std::uint64_t q = i < p.size() ? span * p[i] / outSpans[i] : 0;
    n = n * v.extents[i] + static_cast<std::size_t>(q) + static_cast<unsigned>(v.min[i]);
  }
  return n;
}

std::uint32_t bitsOf(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

struct Case {
  std::string name;
  View in;
  View out;
  bool shared;  // the output is a view of the input's stream
};

// Values that exercise the chains: signs, fractions, zero, large and tiny.
float valueOf(std::size_t f) {
  const float values[] = {0.75f, -1.0f, 0.5f, -0.3f, 0.0f, 1.7f, 1e-20f, -2.5f, 0.01f, 3.0f};
  return values[f % 10] * (1.0f + static_cast<float>(f % 7) / 8.0f);
}

void expectKernelMatchesModel(const BenchKernel& k, const Case& c) {
  SCOPED_TRACE(std::string(k.name) + ": " + c.name);
  const int types[] = {k.comps};
  const auto comps = static_cast<std::size_t>(k.comps);
  auto* inStream = new CPUStream(1, types, static_cast<unsigned>(c.in.extents.size()),
                                 c.in.extents.data());
  Ref inOwner(inStream);
  CPUStream* outStream = inStream;
  Ref outOwner;
  if (!c.shared) {
    outStream = new CPUStream(1, types, static_cast<unsigned>(c.out.extents.size()),
                              c.out.extents.data());
    outOwner.reset(outStream);
  }
  float* inData = static_cast<float*>(inStream->beginHostAccess(AccessWrite));
  for (std::size_t f = 0; f < inStream->getElementCount() * comps; ++f) inData[f] = valueOf(f);
  float* outData = static_cast<float*>(outStream->beginHostAccess(AccessWrite));
  if (!c.shared)
    for (std::size_t f = 0; f < outStream->getElementCount() * comps; ++f) outData[f] = -7.0f;

  // The model, on copies of the data blocks (one block when shared).
  std::vector<float> modelIn(inData, inData + inStream->getElementCount() * comps);
  std::vector<float> modelOutOwn(outData, outData + outStream->getElementCount() * comps);
  std::vector<float>& modelOut = c.shared ? modelIn : modelOutOwn;
  const std::size_t d = c.out.extents.size();
  std::vector<unsigned> spans(d);
  for (std::size_t i = 0; i < d; ++i) spans[i] = static_cast<unsigned>(c.out.max[i] - c.out.min[i]);
  std::vector<unsigned> p(d, 0);
  for (;;) {
    const std::size_t ni = elementAt(c.in, p, spans);
    const std::size_t no = elementAt(c.out, p, spans);
    float v[4];
    for (std::size_t comp = 0; comp < comps; ++comp) v[comp] = modelIn[ni * comps + comp];
    for (std::size_t comp = 0; comp < comps; ++comp) modelOut[no * comps + comp] = k.op(v[comp]);
    std::size_t i = d;
    while (i-- > 0 && ++p[i] == spans[i]) p[i] = 0;
    if (i == static_cast<std::size_t>(-1)) break;
  }

  // As the benchmark's tables declare them: maps of outputs apart from their
  // inputs run on bands.
  const void* table[] = {"cpu",    reinterpret_cast<const void*>(k.fn),
                         "cpu-parallel", reinterpret_cast<const void*>(k.fn),
                         nullptr,  nullptr};
  vireo::CPUKernel* kernel = new vireo::CPUKernel(table);
  Ref in = viewOf(inStream, c.in);
  Ref out = viewOf(outStream, c.out);
  kernel->addStreamArg(in.get());
  kernel->addOutputArg(out.get());
  kernel->runMap();
  kernel->destroy();

  const std::vector<float> result(outData, outData + outStream->getElementCount() * comps);
  ASSERT_EQ(result.size(), modelOut.size());
  // Bit for bit: the same sign of zero, the same NaN (the chains of an
  // output that runs ahead of its input overflow).
  for (std::size_t f = 0; f < result.size(); ++f)
    ASSERT_EQ(bitsOf(result[f]), bitsOf(modelOut[f])) << "float " << f << ": " << result[f]
                                                      << " against " << modelOut[f];
}

TEST(BenchKernelsOverRuns, MatchTheElementWalkBitForBit) {
  // Every map on bands, however small.
  const std::size_t savedMinimum = vireo::minimumBandedElements();
  vireo::setMinimumBandedElements(1);
  const Case cases[] = {
      {"rows of 300: blocks and tails on several threads", whole({37, 300}), whole({37, 300}),
       false},
      {"one row of 37: vector tails", whole({1, 37}), whole({1, 37}), false},
      {"1-D of 100", whole({100}), whole({100}), false},
      {"3-D", whole({3, 4, 19}), whole({3, 4, 19}), false},
      {"views of 33 columns", View{{7, 40}, {1, 3}, {6, 36}}, View{{6, 35}, {0, 1}, {5, 34}},
       false},
      {"input twice the output", whole({10, 34}), whole({5, 17}), false},
      {"input scaled along the rows only", whole({9, 21}), whole({3, 21}), false},
      {"in place", whole({4, 23}), whole({4, 23}), true},
      {"output one element ahead of the input, same stream", View{{3, 30}, {0, 0}, {3, 29}},
       View{{3, 30}, {0, 1}, {3, 30}}, true},
      {"output one element behind the input, same stream", View{{3, 30}, {0, 1}, {3, 30}},
       View{{3, 30}, {0, 0}, {3, 29}}, true},
      {"output one row below the input, same stream", View{{5, 18}, {0, 0}, {4, 18}},
       View{{5, 18}, {1, 0}, {5, 18}}, true},
  };
  for (const BenchKernel& k : kKernels)
    for (const Case& c : cases) expectKernelMatchesModel(k, c);
  vireo::setMinimumBandedElements(savedMinimum);
}

// One kernel's run compiled for one instruction set over a buffer of
// `floats` values, reading n elements at `in` and writing them at `out`
// (both float offsets into the buffer, or `out` into a buffer of its own
// when `apart`), against the element walk's model on a copy.
void expectRunMatchesModel(const BenchKernel& k, kestrel::InstructionSet set, std::size_t n,
                           std::size_t in, std::size_t out, bool apart) {
  const auto comps = static_cast<std::size_t>(k.comps);
  const std::size_t floats = std::max(in, out) + comps * n;
  std::vector<float> buffer(floats), other(apart ? floats : 0, -7.0f);
  for (std::size_t f = 0; f < floats; ++f) buffer[f] = valueOf(f);
  std::vector<float> modelBuffer = buffer, modelOther = other;
  std::vector<float>& modelTarget = apart ? modelOther : modelBuffer;
  for (std::size_t i = 0; i < n; ++i) {
    float v[4];
    for (std::size_t c = 0; c < comps; ++c) v[c] = modelBuffer[in + comps * i + c];
    for (std::size_t c = 0; c < comps; ++c) modelTarget[out + comps * i + c] = k.op(v[c]);
  }
  float* target = apart ? other.data() : buffer.data();
  kestrel::runFunction(k.id, set)(buffer.data() + in, target + out, n);
  const std::vector<float>& result = apart ? other : buffer;
  for (std::size_t f = 0; f < result.size(); ++f)
    ASSERT_EQ(bitsOf(result[f]), bitsOf(modelTarget[f]))
        << "float " << f << ": " << result[f] << " against " << modelTarget[f];
}

// Lengths around the chains' blocks of each instruction set (a float and a
// float4 element short of a block, a block, one over, two blocks and one
// over) and seeded ones; an output apart from the input, in place, and
// sharing the input's data some elements ahead of it or behind.
TEST(BenchKernelRuns, EveryInstructionSetMatchesTheElementWalkBitForBit) {
  using kestrel::InstructionSet;
  const std::uint32_t seed = 77;
  std::mt19937 rng(seed);
  std::vector<std::size_t> seeded;
  for (int i = 0; i < 12; ++i) seeded.push_back(std::uniform_int_distribution<std::size_t>(1, 1100)(rng));
  const struct {
    InstructionSet set;
    const char* name;
    std::size_t vectorFloats;
  } sets[] = {{InstructionSet::AVX512, "AVX-512", 16},
              {InstructionSet::AVX2, "AVX2", 8},
              {InstructionSet::Baseline, "x86-64 baseline", 4}};
  for (const auto& s : sets) {
    if (!kestrel::processorHas(s.set)) {
      std::printf("%s: not on this processor\n", s.name);
      continue;
    }
    for (const BenchKernel& k : kKernels) {
      const std::size_t comps = static_cast<std::size_t>(k.comps);
      std::vector<std::size_t> lengths = {0, 1, 3, 7, 8, 9};
      for (int steps : {8, 32}) {
        const std::size_t block = kestrel::chainShape(s.set, steps).vectors * s.vectorFloats / comps;
        for (std::size_t n : {block - 1, block, block + 1, 2 * block + 1}) lengths.push_back(n);
      }
      lengths.insert(lengths.end(), seeded.begin(), seeded.end());
      for (std::size_t n : lengths) {
        const std::size_t gap = comps * std::uniform_int_distribution<std::size_t>(1, 150)(rng);
        SCOPED_TRACE(std::string(s.name) + " " + k.name + ", " + std::to_string(n) +
                     " elements, a gap of " + std::to_string(gap) + " floats (seed " +
                     std::to_string(seed) + ")");
        expectRunMatchesModel(k, s.set, n, 0, 0, true);
        expectRunMatchesModel(k, s.set, n, 0, 0, false);
        expectRunMatchesModel(k, s.set, n, 0, gap, false);
        expectRunMatchesModel(k, s.set, n, gap, 0, false);
      }
    }
  }
}

}  // namespace
