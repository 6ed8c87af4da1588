// Cases that went wrong on the GPU back ends, each with values worked out by
// hand or by a plain loop here: reductions over a view and of a translated
// stream into a stream, inputs of another size read where the CPU reads
// (every pair of sizes in a range, both ways, ranks 1 and 2), and inputs of
// another size drawn into an output view.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gpu/differential.h"
#include "tests/gpu/differential_cases.h"
#include "tests/gpu/differential_kernels.h"
#include "tests/gpu/testkernels.h"

namespace differential {
namespace {

StreamPtr makeStream(const std::vector<unsigned>& extents, int type = 1) {
  return StreamPtr(
      runtime()->newStream(1, &type, static_cast<unsigned>(extents.size()), extents.data()));
}

KernelPtr makeKernel(const std::vector<const void*>& table) {
  return KernelPtr(runtime()->newKernel(table.data()));
}

// Copies `in` into `out` with the copy kernel (constants for the input and
// output view sizes given).
void copy(vireo::Stream* in, vireo::Stream* out, const std::vector<unsigned>& inSize,
          const std::vector<unsigned>& outSize) {
  // One kernel for all copies: a GPU kernel compiles its programs when made.
  static const KernelPtr kernel = makeKernel(copyTable(1));
  vireo::Kernel* k = kernel.get();
  float a[4], b[4], c[4];
  translationConstants(inSize, outSize, a, b, c);
  const vireo::float4 ca(a[0], a[1], a[2], a[3]), cb(b[0], b[1], b[2], b[3]),
      cc(c[0], c[1], c[2], c[3]);
  k->addStreamArg(in);
  k->addOutputArg(out);
  k->addConstantArg(&ca);
  k->addConstantArg(&cb);
  k->addConstantArg(&cc);
  k->runMap();
}

TEST(DifferentialRegression, SumOfAViewSumsOnlyTheView) {
  ASSERT_NE(runtime(), nullptr);
  StreamPtr s = makeStream({4});
  const float data[4] = {1, 2, 4, 8};
  s->writeFromHost(data);
  StreamPtr view(s->domain(1, 3));
  for (int maxFactor : {2, 3, 8}) {
    KernelPtr k = makeKernel(testkernels::reductionTable('+', 1, maxFactor));
    float sum = -1;
    k->addStreamArg(view.get());
    k->addReduceArg(&sum, 1);
    k->runReduce();
    EXPECT_EQ(sum, 6.0f) << "factors 2.." << maxFactor;
  }
}

TEST(DifferentialRegression, TranslatedStreamReducesIntoRunsOfConsecutiveElements) {
  ASSERT_NE(runtime(), nullptr);
  StreamPtr in = makeStream({4096});
  std::vector<float> data(4096, 0.0f);
  for (std::size_t i = 0; i < 2048; ++i) data[i] = 1;
  in->writeFromHost(data.data());
  struct Target {
    unsigned size;
    std::vector<float> expected;
  };
  // Block t of 4096 / size consecutive elements: ones up to element 2047.
  const Target targets[] = {{2, {2048, 0}}, {4, {1024, 1024, 0, 0}}, {1, {2048}}};
  for (const Target& t : targets) {
    vireo::StreamHandle target = vireo::StreamHandle::adopt(makeStream({t.size}).release());
    KernelPtr k = makeKernel(testkernels::reductionTable('+', 1, 8));
    k->addStreamArg(in.get());
    k->addReduceArg(&target, 0);
    k->runReduce();
    std::vector<float> got(t.size);
    target.readToHost(got.data());
    EXPECT_EQ(got, t.expected) << "into " << t.size;
  }
}

StreamSpec streamShape(int components, std::vector<unsigned> extents,
                       std::vector<std::pair<Index, Index>> views = {}) {
  StreamSpec s;
  s.components = components;
  s.extents = std::move(extents);
  for (const auto& v : views) {
    s.viewStarts.push_back(v.first);
    s.viewEnds.push_back(v.second);
  }
  return s;
}

// A reduction for the differential runner: `target` null folds into a host
// value of the input's width.
Case reduction(std::uint32_t seed, char op, int maxFactor, StreamSpec in, const StreamSpec* target) {
  Case c;
  c.seed = seed;
  c.op = Op::Reduce;
  c.reduceOp = op;
  c.maxFactor = maxFactor;
  c.inputs.push_back(std::move(in));
  c.scalarTarget = target == nullptr;
  if (target != nullptr) c.output = *target;
  return c;
}

// Reductions the GPU back ends once folded into the wrong texels (blocks of
// texels instead of blocks of the input's domain, the whole target texture
// instead of the target view) or refused, each checked against the host
// model's fold of every block (sums of small integers and minimums, exact in
// any order) and the target stream's elements outside the view unchanged.
TEST(DifferentialRegression, ReductionsFoldTheBlocksOfTheDomainIntoTheTargetView) {
  ASSERT_NE(runtime(), nullptr);
  const StreamSpec firstOfTwo = streamShape(4, {2}, {{{0}, {1}}});
  const StreamSpec middleOfFive = streamShape(1, {5}, {{{1}, {4}}});
  const StreamSpec rank3 = streamShape(3, {1, 3, 1}), rank4 = streamShape(1, {1, 2, 2, 1});
  const StreamSpec pair = streamShape(1, {1, 2}), line = streamShape(4, {6141}), one3 = streamShape(1, {1, 1, 1});
  const StreamSpec viewOfView = streamShape(2, {5, 7}, {{{1, 2}, {5, 6}}, {{0, 1}, {3, 3}}});
  const Case cases[] = {
      reduction(1, '+', 8, streamShape(4, {4}), &firstOfTwo),
      reduction(2, '+', 3, streamShape(1, {6}), &middleOfFive),
      reduction(3, '+', 8, streamShape(3, {1, 3, 4093}), &rank3),
      reduction(4, '+', 5, streamShape(1, {1, 2, 2, 8198}), &rank4),
      reduction(5, '+', 8, streamShape(1, {4, 8186}), &pair),
      reduction(6, '+', 8, streamShape(4, {4194303}), &line),
      reduction(7, 'm', 3, streamShape(1, {2, 2053, 1}), &one3),
      reduction(8, '+', 8, streamShape(1, {5000}, {{{7}, {4106}}}), nullptr),
      reduction(9, 'm', 4, streamShape(2, {8, 9}, {{{1, 2}, {7, 6}}}), &viewOfView),
  };
  for (const Case& c : cases) EXPECT_EQ(runCase(runtime(), c, false), "") << c.describe();
}

// A 1-D stream of 5,000,000 floats (more than 2048 x 2048 texels) moves in
// and out of the GPU back ends whole and through a view, as on the CPU.
TEST(DifferentialRegression, StreamsAsLargeAsTheDeviceAllows) {
  ASSERT_NE(runtime(), nullptr);
  Case whole;
  whole.seed = 11;
  whole.op = Op::Transfer;
  whole.inputs.push_back(streamShape(1, {5000000}));
  EXPECT_EQ(runCase(runtime(), whole, false), "");
  Case view = whole;
  view.seed = 12;
  view.inputs[0] = streamShape(1, {5000000}, {{{4194000}, {4999999}}});
  EXPECT_EQ(runCase(runtime(), view, false), "");
}

// Every pair of line sizes up to 40, and large sizes against small ones and
// against each other, both ways: the element read is floor(i * in / out), by
// a plain loop. Between two large sizes of no common factor (2048 and 1999)
// the reads lie within two float steps of a texel edge, closer than the
// rasteriser's single-precision interpolation can hold.
TEST(DifferentialRegression, InputsOfAnotherSizeReadTheElementTheCPUReads) {
  ASSERT_NE(runtime(), nullptr);
  std::vector<unsigned> sizes;
  for (unsigned n = 1; n <= 40; ++n) sizes.push_back(n);
  for (unsigned n : {999u, 1000u, 1024u, 1999u, 2048u}) sizes.push_back(n);
  for (unsigned a : sizes) {
    for (unsigned b : sizes) {
      if (a > 40 && b <= 40 && b != 1 && b != 39) continue;  // a sample of the large ratios
      StreamPtr in = makeStream({a});
      std::vector<float> data(a);
      for (unsigned i = 0; i < a; ++i) data[i] = static_cast<float>(i);
      in->writeFromHost(data.data());
      StreamPtr out = makeStream({b});
      copy(in.get(), out.get(), {a}, {b});
      std::vector<float> got(b);
      out->readToHost(got.data());
      unsigned wrong = 0;
      for (unsigned i = 0; i < b; ++i) {
        const float expected = static_cast<float>(static_cast<unsigned long long>(i) * a / b);
        if (got[i] != expected && wrong++ < 3)
          ADD_FAILURE() << a << " into " << b << ": element " << i << " read " << got[i]
                        << ", expected " << expected;
      }
    }
  }
}

TEST(DifferentialRegression, GridsOfAnotherSizeReadTheElementTheCPUReads) {
  ASSERT_NE(runtime(), nullptr);
  const std::vector<std::vector<unsigned>> pairs[] = {
      {{19, 7}, {20, 9}}, {{20, 9}, {19, 7}}, {{3, 1000}, {7, 999}}, {{1, 2048}, {2, 2047}},
      {{31, 64}, {64, 31}}, {{2, 2048}, {3, 1999}}, {{1999, 3}, {2048, 2}},
      {{1023, 1024}, {1024, 1023}}};
  for (const auto& p : pairs) {
    const std::vector<unsigned>& a = p[0];
    const std::vector<unsigned>& b = p[1];
    StreamPtr in = makeStream(a);
    std::vector<float> data(a[0] * a[1]);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
    in->writeFromHost(data.data());
    StreamPtr out = makeStream(b);
    copy(in.get(), out.get(), a, b);
    std::vector<float> got(b[0] * b[1]);
    out->readToHost(got.data());
    unsigned wrong = 0;
    for (unsigned y = 0; y < b[0]; ++y) {
      for (unsigned x = 0; x < b[1]; ++x) {
        const unsigned sy = y * a[0] / b[0];
        const unsigned sx = x * a[1] / b[1];
        const float expected = static_cast<float>(sy * a[1] + sx);
        if (got[y * b[1] + x] != expected && wrong++ < 3)
          ADD_FAILURE() << a[0] << "x" << a[1] << " into " << b[0] << "x" << b[1] << ": element ("
                        << y << ", " << x << ") read " << got[y * b[1] + x] << ", expected "
                        << expected;
      }
    }
  }
}

TEST(DifferentialRegression, InputsOfAnotherSizeDrawnIntoAnOutputView) {
  ASSERT_NE(runtime(), nullptr);
  struct ViewCase {
    unsigned inSize, outStart, outEnd;
  };
  // {0, 1} into elements 0..2 reads 0, 0, 1; 20 into 21 elements reads
  // floor(i * 20 / 21).
  const ViewCase cases[] = {{2, 0, 3}, {20, 0, 21}, {20, 5, 26}, {7, 990, 1000}, {1000, 3, 10}};
  for (const ViewCase& c : cases) {
    StreamPtr in = makeStream({c.inSize});
    std::vector<float> data(c.inSize);
    for (unsigned i = 0; i < c.inSize; ++i) data[i] = static_cast<float>(i);
    in->writeFromHost(data.data());
    StreamPtr whole = makeStream({1000});
    std::vector<float> before(1000, -1.0f);
    whole->writeFromHost(before.data());
    StreamPtr out(whole->domain(static_cast<int>(c.outStart), static_cast<int>(c.outEnd)));
    const unsigned n = c.outEnd - c.outStart;
    copy(in.get(), out.get(), {c.inSize}, {n});
    std::vector<float> got(1000);
    whole->readToHost(got.data());
    std::vector<float> expected = before;
    for (unsigned i = 0; i < n; ++i)
      expected[c.outStart + i] = static_cast<float>(static_cast<unsigned long long>(i) * c.inSize / n);
    EXPECT_EQ(got, expected) << c.inSize << " into " << c.outStart << ".." << c.outEnd;
  }
}


// Input views of another size drawn into output views far from the origin:
// the coordinates the rasteriser interpolates there are formed from large
// terms, and the reads must still land where the CPU reads,
// inStart + floor(i * inSize / outSize), by a plain loop.
TEST(DifferentialRegression, InputViewsOfAnotherSizeDrawnFarIntoAnOutputView) {
  ASSERT_NE(runtime(), nullptr);
  struct FarCase {
    unsigned inStream, inStart, inEnd, outStream, outStart, outEnd;
  };
  const FarCase cases[] = {{2048, 1105, 2020, 2048, 1517, 1523},
                           {16, 14, 16, 2048, 1517, 1523},
                           {2048, 0, 2048, 2048, 1000, 1999},
                           {999, 0, 999, 2048, 1024, 2047},
                           {2048, 7, 2041, 2048, 2040, 2048}};
  for (const FarCase& c : cases) {
    StreamPtr in = makeStream({c.inStream});
    std::vector<float> data(c.inStream);
    for (unsigned i = 0; i < c.inStream; ++i) data[i] = static_cast<float>(i);
    in->writeFromHost(data.data());
    StreamPtr whole = makeStream({c.outStream});
    const std::vector<float> before(c.outStream, -1.0f);
    whole->writeFromHost(before.data());
    StreamPtr inView(in->domain(static_cast<int>(c.inStart), static_cast<int>(c.inEnd)));
    StreamPtr outView(whole->domain(static_cast<int>(c.outStart), static_cast<int>(c.outEnd)));
    const unsigned inSize = c.inEnd - c.inStart;
    const unsigned outSize = c.outEnd - c.outStart;
    copy(inView.get(), outView.get(), {inSize}, {outSize});
    std::vector<float> got(c.outStream);
    whole->readToHost(got.data());
    unsigned wrong = 0;
    for (unsigned i = 0; i < c.outStream; ++i) {
      float expected = -1.0f;
      if (i >= c.outStart && i < c.outEnd)
        expected = static_cast<float>(
            c.inStart + static_cast<unsigned long long>(i - c.outStart) * inSize / outSize);
      if (got[i] != expected && wrong++ < 3)
        ADD_FAILURE() << c.inStream << "[" << c.inStart << ", " << c.inEnd << ") into "
                      << c.outStream << "[" << c.outStart << ", " << c.outEnd << "): element "
                      << i << " holds " << got[i] << ", expected " << expected;
    }
  }
}

}  // namespace
}  // namespace differential
