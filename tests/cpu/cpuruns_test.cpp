// CPU kernels walked run by run (nextRun, CPURuns): which runs a walk gives,
// that each run's elements are the ones the element-by-element walk reaches,
// indexof inside a run, mixing both walks, reductions, and misuse. Expected
// values come from a host model (shapemodel.h): the scaled position of every
// argument computed per element from its extents and domain.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/cpuiter.h"
#include "tests/cpu/shapemodel.h"
#include "tests/cpu/testkernel.h"
#include "tests/support/streams.h"
#include "tests/support/testing.h"
#include "vireo/cpukernel.h"
#include "vireo/vxr.h"

namespace {

using shapemodel::dataOf;
using shapemodel::makeStream;
using shapemodel::ModelStream;
using shapemodel::Ref;
using shapemodel::Shape;
using shapemodel::whole;
using shapemodel::window;
using vireo::AccessRead;
using vireo::StreamInterface;

// What the walking kernel function saw.
struct Walk {
  std::vector<std::size_t> runs;  // length of every run, in walk order
  std::vector<std::vector<float>> outPositions;  // indexof of each output element
  std::vector<std::vector<float>> inPositions;   // indexof of each input element
};
Walk g_walk;
int g_calls = 0;

std::vector<float> asVector(const vireo::float4& v) { return {v.x, v.y, v.z, v.w}; }

// out component c = in component (c mod in floats) + 0.5 c, run by run;
// args[0] is the input, args[1] the output. Records the runs and indexof of
// every element of every run.
void runsBody(vireo::CPUKernel* kernel, void** args) {
  ++g_calls;
  const unsigned inFloats = static_cast<StreamInterface*>(args[0])->getElementSize() / 4;
  const unsigned outFloats = static_cast<StreamInterface*>(args[1])->getElementSize() / 4;
  vireo::CPURuns runs(kernel, args[0], args[1]);
  while (runs.next()) {
    const float* in = runs.at<const float>(0);
    float* out = runs.at<float>(1);
    g_walk.runs.push_back(runs.count());
    for (std::size_t i = 0; i < runs.count(); ++i) {
      g_walk.inPositions.push_back(asVector(vireo::indexof(in + i * inFloats)));
      g_walk.outPositions.push_back(asVector(vireo::indexof(out + i * outFloats)));
      for (unsigned c = 0; c < outFloats; ++c)
        out[i * outFloats + c] = in[i * inFloats + c % inFloats] + 0.5f * static_cast<float>(c);
    }
  }
}

using testing_support::TestKernel;

struct MapCase {
  std::string name;
  Shape in;
  Shape out;
};

// Runs runsBody over the case and compares everything with the model.
void expectMapMatchesModel(const MapCase& c) {
  SCOPED_TRACE(c.name);
  g_walk = Walk{};
  g_calls = 0;
  ModelStream in = makeStream(c.in, 1.0f);
  ModelStream out = makeStream(c.out, -1000.0f);
  std::vector<float> expected = dataOf(out.whole.get());
  const std::vector<float> inData = dataOf(in.whole.get());
  TestKernel k(runsBody);
  k->addStreamArg(in.view.get());
  k->addOutputArg(out.view.get());
  k->runMap();

  // The model: every output position in row order.
  const unsigned d = c.out.dims();
  std::vector<unsigned> spans(d);
  bool empty = false;
  for (unsigned i = 0; i < d; ++i) {
    spans[i] = c.out.span(i);
    empty = empty || spans[i] == 0;
  }
  Walk want;
  const bool consecutive = c.in.dims() == d && c.in.span(d - 1) == spans[d - 1];
  if (!empty) {
    std::vector<unsigned> p(d, 0);
    std::size_t lastIn = 0, lastOut = 0;
    for (;;) {
      const std::size_t ni = c.in.elementAt(p, spans);
      const std::size_t no = c.out.elementAt(p, spans);
      // A row joins the run before it when it starts where that run ended in
      // both streams, within the same plane.
      const bool joins = d >= 2 && p[d - 1] == 0 && p[d - 2] != 0 && ni == lastIn + 1 &&
                         no == lastOut + 1;
      if (p[d - 1] == 0 && consecutive && joins) want.runs.back() += spans[d - 1];
      if (p[d - 1] == 0 && consecutive && !joins) want.runs.push_back(spans[d - 1]);
      if (!consecutive) want.runs.push_back(1);
      lastIn = ni;
      lastOut = no;
      want.inPositions.push_back(c.in.positionOf(ni));
      want.outPositions.push_back(c.out.positionOf(no));
      for (unsigned comp = 0; comp < c.out.floats(); ++comp)
        expected[no * c.out.floats() + comp] =
            inData[ni * c.in.floats() + comp % c.in.floats()] + 0.5f * static_cast<float>(comp);
      unsigned i = d;
      while (i-- > 0 && ++p[i] == spans[i]) p[i] = 0;
      if (i == static_cast<unsigned>(-1)) break;
    }
  }
  EXPECT_EQ(g_calls, empty ? 0 : 1);
  EXPECT_EQ(g_walk.runs, want.runs);
  EXPECT_EQ(g_walk.outPositions, want.outPositions);
  EXPECT_EQ(g_walk.inPositions, want.inPositions);
  EXPECT_EQ(dataOf(out.whole.get()), expected);
}

TEST(CPURuns, WalkTheDomainAsTheElementWalkDoes) {
  using vireo::ElemFloat;
  using vireo::ElemFloat2;
  using vireo::ElemFloat3;
  using vireo::ElemFloat4;
  const MapCase cases[] = {
      {"1-D: one run", whole({9}), whole({9})},
      {"2-D: one run, the rows lying end to end", whole({3, 5}), whole({3, 5})},
      {"2-D views: a run per row", window({3, 6}, {0, 1}, {3, 6}), whole({3, 5})},
      {"3-D", whole({2, 3, 4}), whole({2, 3, 4})},
      {"4-D", whole({2, 2, 3, 5}), whole({2, 2, 3, 5})},
      {"views of both, spans equal", window({5, 8}, {1, 2}, {4, 7}), window({4, 6}, {0, 1}, {3, 6})},
      {"4-D views", window({3, 3, 4, 6}, {1, 0, 1, 1}, {3, 2, 3, 5}),
       window({2, 4, 3, 4}, {0, 1, 1, 0}, {2, 3, 3, 4})},
      {"multi-field input and output", whole({3, 4}, {ElemFloat, ElemFloat2}),
       window({4, 6}, {1, 1}, {4, 5}, {ElemFloat3, ElemFloat})},
      {"float4 output of a float input", whole({2, 7}), whole({2, 7}, {ElemFloat4})},
      {"input scaled along the rows only: still runs", whole({6, 5}), whole({3, 5})},
      {"input twice as wide: single elements", whole({3, 10}), whole({3, 5})},
      {"input half as wide: single elements", whole({2, 2}), whole({4, 4})},
      {"uneven ratio: single elements", whole({3}), whole({4})},
      {"lower-rank input: single elements", whole({4}), whole({4, 3})},
      {"higher-rank input: single elements", whole({4, 4}), whole({4})},
      {"empty output domain: no call", whole({3, 4}), window({3, 4}, {0, 2}, {3, 2})},
      {"empty 3-D output domain", whole({2, 2, 2}), window({2, 2, 2}, {1, 0, 0}, {1, 2, 2})},
  };
  for (const MapCase& c : cases) expectMapMatchesModel(c);
}

// A seeded table of shapes: ranks 1 to 4, views, spans that match or not,
// several field layouts. KESTREL_RUNS_SEED picks another seed.
TEST(CPURuns, RandomShapesMatchTheModel) {
  std::uint32_t seed = 20261215;
  if (const char* env = std::getenv("KESTREL_RUNS_SEED")) seed = std::strtoul(env, nullptr, 10);
  std::printf("CPURuns random shapes: seed %u (KESTREL_RUNS_SEED)\n", seed);
  std::mt19937 rng(seed);
  auto pick = [&rng](unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
  };
  const std::vector<std::vector<int>> layouts = {
      {vireo::ElemFloat}, {vireo::ElemFloat2}, {vireo::ElemFloat4},
      {vireo::ElemFloat, vireo::ElemFloat2}, {vireo::ElemFloat3, vireo::ElemFloat}};
  // A view of `spans` placed at a random corner of larger extents.
  auto placed = [&](const std::vector<unsigned>& spans) {
    Shape s;
    for (unsigned span : spans) {
      const unsigned lo = pick(0, 2);
      s.extents.push_back(lo + std::max(span, 1u) + pick(0, 2));
      s.min.push_back(static_cast<int>(lo));
      s.max.push_back(static_cast<int>(lo + span));
    }
    s.fields = layouts[pick(0, static_cast<unsigned>(layouts.size() - 1))];
    return s;
  };
  for (int n = 0; n < 200; ++n) {
    std::vector<unsigned> outSpans(pick(1, 4));
    for (unsigned& span : outSpans) span = pick(1, 6);
    if (pick(0, 9) == 0) outSpans[pick(0, static_cast<unsigned>(outSpans.size() - 1))] = 0;
    std::vector<unsigned> inSpans = outSpans;
    switch (pick(0, 3)) {
      case 0: break;  // the same spans: runs are rows
      case 1: inSpans.back() = pick(1, 8); break;
      case 2: inSpans.assign(pick(1, 4), 0); [[fallthrough]];
      default:
        for (unsigned& span : inSpans) span = pick(1, 6);
    }
    for (unsigned& span : inSpans) span = std::max(span, 1u);
    MapCase c{"case " + std::to_string(n) + " of seed " + std::to_string(seed), placed(inSpans),
              placed(outSpans)};
    expectMapMatchesModel(c);
    if (testing::Test::HasFailure()) {
      std::printf("first failure: case %d of seed %u\n", n, seed);
      break;
    }
  }
}

// An iterator input is read through its shadow like any stream.
TEST(CPURuns, IteratorInputsGiveRuns) {
  g_walk = Walk{};
  const unsigned extents[] = {6};
  const float ranges[] = {0.0f, 3.0f};
  Ref iter(new vireo::CPUIter(vireo::ElemFloat, 1, extents, ranges));
  std::vector<float> values(6);
  const float* generated = static_cast<const float*>(iter->beginHostAccess(AccessRead));
  values.assign(generated, generated + 6);
  ModelStream out = makeStream(whole({6}), 0.0f);
  TestKernel k(runsBody);
  k->addIterArg(static_cast<vireo::Iter*>(iter.get()));
  k->addOutputArg(out.view.get());
  k->runMap();
  EXPECT_EQ(g_walk.runs, std::vector<std::size_t>{6});
  EXPECT_EQ(dataOf(out.whole.get()), values);
}

// Runs and single elements may be mixed: a run starts where the position is.
TEST(CPURuns, StartAtTheCurrentPosition) {
  static std::vector<std::size_t> runs;
  runs.clear();
  TestKernel k([](vireo::CPUKernel* kernel, void** args) {
    auto* out = static_cast<StreamInterface*>(args[0]);
    *static_cast<float*>(kernel->argElement(out)) = 100;
    kernel->advancePosition();
    *static_cast<float*>(kernel->argElement(out)) = 101;
    kernel->advancePosition();
    vireo::CPURuns walk(kernel, out);
    float step = 0;
    while (walk.next()) {
      runs.push_back(walk.count());
      for (std::size_t i = 0; i < walk.count(); ++i) walk.at<float>(0)[i] = step++;
    }
    // Once done, the walk stays done.
    EXPECT_FALSE(walk.next());
    EXPECT_EQ(walk.count(), 0u);
  });
  ModelStream out = makeStream(whole({3, 4}), -1.0f);
  k->addOutputArg(out.view.get());
  k->runMap();
  // The rest of the first row, then the two rows left, which lie end to end.
  EXPECT_EQ(runs, (std::vector<std::size_t>{2, 8}));
  EXPECT_EQ(dataOf(out.whole.get()),
            (std::vector<float>{100, 101, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// In a reduction the target is one accumulator, so every run is one
// element; a fold written over runs gives the element walk's result.
void sumRuns(vireo::CPUKernel* kernel, void** args) {
  vireo::CPURuns runs(kernel, args[0], args[1]);
  while (runs.next()) {
    EXPECT_EQ(runs.count(), 1u);
    for (std::size_t i = 0; i < runs.count(); ++i)
      runs.at<float>(1)[i] = runs.at<float>(1)[i] + runs.at<const float>(0)[i];
  }
}

TEST(CPURuns, ReductionsFoldOneElementPerRun) {
  ModelStream in = makeStream(whole({4, 6}), 1.0f);  // element n holds 1 + n
  {
    TestKernel k(sumRuns);
    float total = -1;
    k->addStreamArg(in.view.get());
    k->addReduceArg(&total, 1);
    k->runReduce();
    EXPECT_EQ(total, 24.0f * 25.0f / 2.0f);
  }
  {
    TestKernel k(sumRuns);
    ModelStream target = makeStream(whole({2, 3}), 0.0f);
    vireo::StreamHandle handle = vireo::StreamHandle::adopt(target.whole.get());
    target.whole->addRef();
    k->addStreamArg(in.view.get());
    k->addReduceArg(&handle, 0);
    k->runReduce();
    // Blocks of 2 rows x 2 columns; block (R, C) holds 1 + 6 r + c for
    // r in 2R..2R+1, c in 2C..2C+1.
    std::vector<float> expected;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (int y = 2 * r; y < 2 * r + 2; ++y)
          for (int x = 2 * c; x < 2 * c + 2; ++x) sum += 1.0f + static_cast<float>(6 * y + x);
        expected.push_back(sum);
      }
    EXPECT_EQ(dataOf(target.whole.get()), expected);
  }
}

TEST(CPURuns, AnArgumentThatIsNotAStreamOfTheRunIsReported) {
  auto run = [] {
    static float constant = 2.0f;
    TestKernel k([](vireo::CPUKernel* kernel, void** args) {
      vireo::CPURuns runs(kernel, args[1], args[0]);  // args[0] is the constant
      runs.next();
    });
    ModelStream out = makeStream(whole({4}), 0.0f);
    k->addConstantArg(&constant);
    k->addOutputArg(out.view.get());
    k->runMap();
  };
  EXPECT_ERROR_DEATH(run(), "cpukernel", "run of an argument that is not a stream of this run");
}

}  // namespace
