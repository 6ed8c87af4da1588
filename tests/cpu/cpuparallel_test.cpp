// Maps on several threads: each band's walk (argElement, advancePosition,
// nextRun, indexof) against a host model over seeded shapes of ranks 1 to 4,
// views, inputs of other sizes and iterators; and the maps that must stay on
// one thread, in row order. The test program runs with VXR_CPU_THREADS=3
// (tests/cpu/CMakeLists.txt).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/cpubands.h"
#include "runtime/cpu/cpuiter.h"
#include "runtime/cpu/cpupool.h"
#include "runtime/cpu/cpustream.h"
#include "tests/cpu/shapemodel.h"
#include "tests/cpu/testkernel.h"
#include "tests/support/testing.h"
#include "vireo/cpukernel.h"

namespace {

using shapemodel::dataOf;
using shapemodel::makeStream;
using shapemodel::ModelStream;
using shapemodel::Ref;
using shapemodel::Shape;
using shapemodel::whole;
using shapemodel::window;
using testing_support::TestKernel;
using vireo::StreamInterface;

using Position = std::vector<float>;

// One call of a walking function: the thread it ran on, and for every
// element it reached, in its order, indexof of the output and of the input.
struct Call {
  std::thread::id thread;
  std::vector<Position> out;
  std::vector<Position> in;
};
std::mutex gCallsMutex;
std::vector<Call> gCalls;

void record(Call&& call) {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  gCalls.push_back(std::move(call));
}

std::vector<Call> takeCalls() {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  std::vector<Call> calls;
  calls.swap(gCalls);
  return calls;
}

Position asPosition(const vireo::float4& v) { return {v.x, v.y, v.z, v.w}; }

// out component c = in component (c mod in floats) + 0.5 c; args[0] is the
// input, args[1] the output. One walks run by run, the other element by
// element; both record what they reach.
void element(Call& call, const float* in, unsigned inFloats, float* out, unsigned outFloats) {
  call.in.push_back(asPosition(vireo::indexof(in)));
  call.out.push_back(asPosition(vireo::indexof(out)));
  for (unsigned c = 0; c < outFloats; ++c) out[c] = in[c % inFloats] + 0.5f * static_cast<float>(c);
}

unsigned floatsOf(void* stream) {
  return static_cast<StreamInterface*>(stream)->getElementSize() / 4;
}

void walkRuns(vireo::CPUKernel* kernel, void** args) {
  Call call{std::this_thread::get_id(), {}, {}};
  const unsigned inFloats = floatsOf(args[0]), outFloats = floatsOf(args[1]);
  vireo::CPURuns runs(kernel, args[0], args[1]);
  while (runs.next()) {
    for (std::size_t i = 0; i < runs.count(); ++i)
      element(call, runs.at<const float>(0) + i * inFloats, inFloats,
              runs.at<float>(1) + i * outFloats, outFloats);
  }
  record(std::move(call));
}

void walkElements(vireo::CPUKernel* kernel, void** args) {
  Call call{std::this_thread::get_id(), {}, {}};
  const unsigned inFloats = floatsOf(args[0]), outFloats = floatsOf(args[1]);
  auto* in = static_cast<StreamInterface*>(args[0]);
  auto* out = static_cast<StreamInterface*>(args[1]);
  do {
    element(call, static_cast<const float*>(kernel->argElement(in)), inFloats,
            static_cast<float*>(kernel->argElement(out)), outFloats);
  } while (kernel->advancePosition());
  record(std::move(call));
}

// Sets one of the runtime's banding thresholds while it lives.
template <typename T>
class Threshold {
 public:
  Threshold(T (*get)(), void (*set)(T), T value) : set_(set), saved_(get()) { set(value); }
  ~Threshold() { set_(saved_); }
  Threshold(const Threshold&) = delete;
  Threshold& operator=(const Threshold&) = delete;

 private:
  void (*set_)(T);
  T saved_;
};

// Cuts every map of at least `elements` elements, whatever its time.
struct MinimumBandedElements : Threshold<std::size_t> {
  explicit MinimumBandedElements(std::size_t elements)
      : Threshold(vireo::minimumBandedElements, vireo::setMinimumBandedElements, elements) {}
};

class ParallelMap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vireo::CPUPool::instance().threads() < 2)
      GTEST_SKIP() << "one CPU thread: run with VXR_CPU_THREADS=3, as CTest does";
    takeCalls();
  }
  MinimumBandedElements splitEverything_{1};
};

// The model's output position of an indexof answer of the output (x first,
// relative to its domain): slowest first.
std::vector<unsigned> outputPosition(const Position& x, unsigned dims) {
  std::vector<unsigned> p(dims);
  for (unsigned k = 0; k < dims; ++k) p[dims - 1 - k] = static_cast<unsigned>(x[k]);
  return p;
}

// Runs the map with `body` on a kernel declared parallel and compares with
// the model: the output's values, every output element reached once with
// the right input element, each call's elements in row order, and more than
// one call where the domain has more than one position to cut.
void expectBandsMatchTheModel(const std::string& name, const Shape& inShape, const Shape& outShape,
                              vireo::CPUKernelFunction body, StreamInterface* iterator = nullptr) {
  SCOPED_TRACE(name);
  ModelStream in = makeStream(inShape, 1.0f);
  ModelStream out = makeStream(outShape, -1000.0f);
  std::vector<float> inData = dataOf(iterator != nullptr ? iterator : in.whole.get());
  std::vector<float> expected = dataOf(out.whole.get());
  TestKernel k(body, true);
  if (iterator != nullptr) {
    k->addIterArg(static_cast<vireo::Iter*>(iterator));
  } else {
    k->addStreamArg(in.view.get());
  }
  k->addOutputArg(out.view.get());
  k->runMap();
  const std::vector<Call> calls = takeCalls();

  const unsigned d = outShape.dims();
  std::vector<unsigned> spans(d);
  std::size_t elements = 1;
  for (unsigned i = 0; i < d; ++i) elements *= spans[i] = outShape.span(i);
  std::multiset<std::pair<Position, Position>> want, got;
  if (elements > 0) {
    std::vector<unsigned> p(d, 0);
    for (;;) {
      const std::size_t ni = inShape.elementAt(p, spans);
      const std::size_t no = outShape.elementAt(p, spans);
      want.insert({outShape.positionOf(no), inShape.positionOf(ni)});
      for (unsigned c = 0; c < outShape.floats(); ++c)
        expected[no * outShape.floats() + c] =
            inData[ni * inShape.floats() + c % inShape.floats()] + 0.5f * static_cast<float>(c);
      unsigned i = d;
      while (i-- > 0 && ++p[i] == spans[i]) p[i] = 0;
      if (i == static_cast<unsigned>(-1)) break;
    }
  }
  for (const Call& call : calls) {
    for (std::size_t e = 0; e < call.out.size(); ++e) {
      got.insert({call.out[e], call.in[e]});
      if (e > 0) {
        EXPECT_LT(outputPosition(call.out[e - 1], d), outputPosition(call.out[e], d))
            << "a call's walk left row order";
      }
    }
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(dataOf(out.whole.get()), expected);
  if (elements > 1) {
    EXPECT_GT(calls.size(), 1u) << "the domain was not cut into bands";
  }
}

// A view of `spans` at a random corner of larger extents, with one of a few
// field layouts.
Shape placed(std::mt19937& rng, const std::vector<unsigned>& spans) {
  auto pick = [&rng](unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
  };
  const std::vector<std::vector<int>> layouts = {
      {vireo::ElemFloat}, {vireo::ElemFloat4}, {vireo::ElemFloat, vireo::ElemFloat2}};
  Shape s;
  for (unsigned span : spans) {
    const unsigned lo = pick(0, 2);
    s.extents.push_back(lo + span + pick(0, 2));
    s.min.push_back(static_cast<int>(lo));
    s.max.push_back(static_cast<int>(lo + span));
  }
  s.fields = layouts[pick(0, static_cast<unsigned>(layouts.size() - 1))];
  return s;
}

// The seed of a test's generated cases: KESTREL_BANDS_SEED, else
// `fallback`; printed with the thread count.
std::uint32_t bandsSeed(std::uint32_t fallback, const char* what) {
  std::uint32_t seed = fallback;
  if (const char* env = std::getenv("KESTREL_BANDS_SEED")) seed = std::strtoul(env, nullptr, 10);
  std::printf("%s: seed %u (KESTREL_BANDS_SEED), %u threads\n", what, seed,
              vireo::CPUPool::instance().threads());
  return seed;
}

// Seeded shapes: ranks 1 to 4, views, inputs of the output's spans, of other
// spans along the rows, of other ranks; walked by runs and by elements.
// KESTREL_BANDS_SEED picks another seed.
TEST_F(ParallelMap, RandomShapesMatchTheModel) {
  const std::uint32_t seed = bandsSeed(20260421, "parallel maps");
  std::mt19937 rng(seed);
  auto pick = [&rng](unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
  };
  for (int n = 0; n < 200; ++n) {
    std::vector<unsigned> outSpans(pick(1, 4));
    for (unsigned& span : outSpans) span = pick(1, outSpans.size() <= 2 ? 40 : 7);
    std::vector<unsigned> inSpans = outSpans;
    switch (pick(0, 3)) {
      case 0: break;
      case 1: inSpans.back() = pick(1, 12); break;
      case 2: inSpans.assign(pick(1, 4), 1); [[fallthrough]];
      default:
        for (unsigned& span : inSpans) span = pick(1, 9);
    }
    const vireo::CPUKernelFunction body = n % 2 == 0 ? walkRuns : walkElements;
    expectBandsMatchTheModel("case " + std::to_string(n) + " of seed " + std::to_string(seed),
                             placed(rng, inSpans), placed(rng, outSpans), body);
    if (testing::Test::HasFailure()) {
      std::printf("first failure: case %d of seed %u\n", n, seed);
      break;
    }
  }
}

// Iterators are read through their shadows on every thread.
TEST_F(ParallelMap, IteratorInputs) {
  const unsigned extents1[] = {37};
  const float ranges1[] = {0.0f, 3.0f};
  Ref line(new vireo::CPUIter(vireo::ElemFloat, 1, extents1, ranges1));
  expectBandsMatchTheModel("1-D float iterator, 2-D output", whole({37}), whole({5, 37}),
                           walkRuns, line.get());
  const unsigned extents2[] = {6, 9};
  const float ranges2[] = {0.0f, 0.0f, 9.0f, 6.0f};
  Ref grid(new vireo::CPUIter(vireo::ElemFloat2, 2, extents2, ranges2));
  expectBandsMatchTheModel("2-D float2 iterator, larger output",
                           whole({6, 9}, {vireo::ElemFloat2}), whole({12, 18}, {vireo::ElemFloat2}),
                           walkElements, grid.get());
}

// Downloads and readbacks cut into bands: seeded views of ranks 1 to 4 with
// 1, 3 or 4 floats per element, some cut along the rows, some (fewer rows
// than threads) along a faster dimension. Every host float is checked
// against a model of which stream float it is; every stream float outside
// the view keeps its value. A quarter of the cases copy on one thread, a
// check of the model itself.
TEST_F(ParallelMap, BandedTransfersThroughRandomViewsMatchTheModel) {
  const std::uint32_t seed = bandsSeed(20261217, "banded transfers");
  std::mt19937 rng(seed);
  auto pick = [&rng](unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
  };
  for (int n = 0; n < 200; ++n) {
    std::vector<unsigned> spans(pick(1, 4));
    for (unsigned& span : spans) span = pick(1, spans.size() <= 2 ? 40 : 7);
    const Shape shape = placed(rng, spans);
    const bool banded = n % 4 != 3;
    SCOPED_TRACE("case " + std::to_string(n) + " of seed " + std::to_string(seed) +
                 (banded ? ", on bands" : ", on one thread"));
    Threshold<std::size_t> bytes(vireo::minimumBandedTransferBytes,
                                 vireo::setMinimumBandedTransferBytes,
                                 banded ? 1 : std::numeric_limits<std::size_t>::max());

    // Host float k is stream float streamFloat[k]: the domain's elements in
    // row order, each element's floats in order.
    const unsigned d = shape.dims(), floats = shape.floats();
    std::vector<std::size_t> streamFloat;
    std::vector<unsigned> p(d, 0);
    for (;;) {
      std::size_t element = 0;
      for (unsigned i = 0; i < d; ++i)
        element = element * shape.extents[i] + p[i] + static_cast<unsigned>(shape.min[i]);
      for (unsigned c = 0; c < floats; ++c) streamFloat.push_back(element * floats + c);
      unsigned i = d;
      while (i-- > 0 && ++p[i] == spans[i]) p[i] = 0;
      if (i == static_cast<unsigned>(-1)) break;
    }

    ModelStream source = makeStream(shape, 0.0f);  // stream float f holds f
    std::vector<float> readBack(streamFloat.size(), -1.0f), expectedBack(streamFloat.size());
    for (std::size_t k = 0; k < streamFloat.size(); ++k)
      expectedBack[k] = static_cast<float>(streamFloat[k]);
    static_cast<vireo::Stream*>(source.view.get())->readToHost(readBack.data());
    EXPECT_EQ(readBack, expectedBack) << "readback";

    ModelStream target = makeStream(shape, -100000.0f);
    std::vector<float> download(streamFloat.size());
    std::vector<float> expectedData = dataOf(target.whole.get());
    for (std::size_t k = 0; k < download.size(); ++k)
      expectedData[streamFloat[k]] = download[k] = 0.5f + static_cast<float>(k);
    static_cast<vireo::Stream*>(target.view.get())->writeFromHost(download.data());
    EXPECT_EQ(dataOf(target.whole.get()), expectedData) << "download";

    if (testing::Test::HasFailure()) {
      std::printf("first failure: case %d of seed %u\n", n, seed);
      break;
    }
  }
}

// Counts the calls and the threads they ran on; copies args[0] to args[1]
// element by element (one float each).
void copyCounting(vireo::CPUKernel* kernel, void** args) {
  auto* in = static_cast<StreamInterface*>(args[0]);
  auto* out = static_cast<StreamInterface*>(args[1]);
  do {
    *static_cast<float*>(kernel->argElement(out)) =
        *static_cast<const float*>(kernel->argElement(in));
  } while (kernel->advancePosition());
  record(Call{std::this_thread::get_id(), {}, {}});
}
void anotherFunction(vireo::CPUKernel*, void**) {}

// Where running bands at once could change a result, or gains nothing, the
// map is one call on the calling thread, in row order.
TEST_F(ParallelMap, StaysOnOneThreadWhereBandsWouldNotBeSafe) {
  struct Case {
    const char* name;
    bool oneCall;
    // Adds the arguments: input, output, then any others.
    std::function<void(vireo::CPUKernel*, vireo::Stream&, vireo::Stream&)> add;
  };
  auto view = [](vireo::Stream& s, int firstRow, int endRow) {
    return Ref(s.domain(vireo::int2(0, firstRow), vireo::int2(16, endRow)));
  };
  std::vector<Ref> keep;
  const Case cases[] = {
      {"the output is the input", true,
       [](vireo::CPUKernel* k, vireo::Stream& a, vireo::Stream&) {
         k->addStreamArg(&a);
         k->addOutputArg(&a);
       }},
      {"overlapping views of one stream", true,
       [&](vireo::CPUKernel* k, vireo::Stream& a, vireo::Stream&) {
         keep.push_back(view(a, 0, 8));
         keep.push_back(view(a, 5, 13));
         k->addStreamArg(keep[keep.size() - 2].get());
         k->addOutputArg(keep.back().get());
       }},
      {"disjoint views of one stream", false,
       [&](vireo::CPUKernel* k, vireo::Stream& a, vireo::Stream&) {
         keep.push_back(view(a, 0, 8));
         keep.push_back(view(a, 8, 16));
         k->addStreamArg(keep[keep.size() - 2].get());
         k->addOutputArg(keep.back().get());
       }},
      {"a gathered stream is the output's", true,
       [](vireo::CPUKernel* k, vireo::Stream& a, vireo::Stream& b) {
         k->addStreamArg(&a);
         k->addOutputArg(&b);
         k->addGatherArg(&b);
       }},
      {"two outputs overlap", true,
       [&](vireo::CPUKernel* k, vireo::Stream& a, vireo::Stream& b) {
         keep.push_back(view(b, 0, 8));
         keep.push_back(view(b, 4, 12));
         keep.push_back(view(a, 0, 8));
         k->addStreamArg(keep.back().get());
         k->addOutputArg(keep[keep.size() - 3].get());
         k->addOutputArg(keep[keep.size() - 2].get());
       }},
      {"two disjoint outputs", false,
       [&](vireo::CPUKernel* k, vireo::Stream& a, vireo::Stream& b) {
         keep.push_back(view(b, 0, 8));
         keep.push_back(view(b, 8, 16));
         keep.push_back(view(a, 0, 8));
         k->addStreamArg(keep.back().get());
         k->addOutputArg(keep[keep.size() - 3].get());
         k->addOutputArg(keep[keep.size() - 2].get());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelStream a = makeStream(whole({16, 16}), 0.0f);
    ModelStream b = makeStream(whole({16, 16}), 0.0f);
    TestKernel k(copyCounting, true);
    c.add(k.operator->(), *static_cast<vireo::Stream*>(a.whole.get()),
          *static_cast<vireo::Stream*>(b.whole.get()));
    k->runMap();
    const std::vector<Call> calls = takeCalls();
    if (c.oneCall) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    } else {
      EXPECT_GT(calls.size(), 1u);
    }
    keep.clear();
  }
}

TEST_F(ParallelMap, OnlyDeclaredFunctionsOfLargeEnoughMapsRunOnBands) {
  auto calls = [](const void* const* table, std::vector<unsigned> extents) {
    ModelStream in = makeStream(whole(extents), 0.0f);
    ModelStream out = makeStream(whole(extents), 0.0f);
    vireo::CPUKernel* k = new vireo::CPUKernel(table);
    k->addStreamArg(in.view.get());
    k->addOutputArg(out.view.get());
    k->runMap();
    k->destroy();
    return takeCalls().size();
  };
  const void* const undeclared[] = {"cpu", reinterpret_cast<const void*>(copyCounting), nullptr,
                                    nullptr};
  const void* const another[] = {"cpu", reinterpret_cast<const void*>(copyCounting),
                                 "cpu-parallel", reinterpret_cast<const void*>(anotherFunction),
                                 nullptr, nullptr};
  const void* const declared[] = {"cpu-parallel", reinterpret_cast<const void*>(copyCounting),
                                  "cpu", reinterpret_cast<const void*>(copyCounting), nullptr,
                                  nullptr};
  EXPECT_EQ(calls(undeclared, {16, 16}), 1u);
  EXPECT_EQ(calls(another, {16, 16}), 1u);
  EXPECT_GT(calls(declared, {16, 16}), 1u);
  MinimumBandedElements threshold(257);
  EXPECT_EQ(calls(declared, {16, 16}), 1u);
  EXPECT_GT(calls(declared, {1, 257}), 1u);
}

// Sleeps, then copies: a kernel far slower per element than the copy.
void copySlowly(vireo::CPUKernel* kernel, void** args) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  copyCounting(kernel, args);
}

// Below the size from which every map is cut, a kernel's first maps run on
// the calling thread and are timed; once they say a map takes long enough
// there, its maps are cut. A quick kernel over the same domain stays on one
// thread.
TEST_F(ParallelMap, QuickMapsStayOnOneThreadSlowOnesOfTheSameSizeAreCut) {
  MinimumBandedElements noneBySize(std::numeric_limits<std::size_t>::max());
  Threshold<double> seconds(vireo::minimumBandedSeconds, vireo::setMinimumBandedSeconds, 0.02);
  auto callsPerMap = [](vireo::CPUKernelFunction function) {
    ModelStream in = makeStream(whole({64, 64}), 1.0f);
    ModelStream out = makeStream(whole({64, 64}), 0.0f);
    TestKernel k(function, true);
    std::vector<std::size_t> calls;
    for (unsigned m = 0; m <= vireo::kTimedMapsBeforeBanding; ++m) {
      k->addStreamArg(in.view.get());
      k->addOutputArg(out.view.get());
      k->runMap();
      calls.push_back(takeCalls().size());
      // Transfers through the map's streams follow where it ran.
      for (const Ref* s : {&in.view, &out.view})
        EXPECT_EQ(static_cast<vireo::CPUStream*>(s->get())->walkedOnBands(), calls.back() > 1);
    }
    EXPECT_EQ(dataOf(out.whole.get()), dataOf(in.whole.get()));
    return calls;
  };
  const std::vector<std::size_t> timed(vireo::kTimedMapsBeforeBanding, 1);
  const std::vector<std::size_t> slow = callsPerMap(copySlowly);
  EXPECT_EQ(std::vector<std::size_t>(slow.begin(), slow.end() - 1), timed);
  EXPECT_GT(slow.back(), 1u) << "the slow kernel's map after its timed ones was not cut";
  const std::vector<std::size_t> quick = callsPerMap(copyCounting);
  EXPECT_EQ(quick, std::vector<std::size_t>(vireo::kTimedMapsBeforeBanding + 1, 1));
}

// Every band of a faulty function fails at once (the bands wait for each
// other, up to a few seconds, before they fail): the process ends with one
// report, whichever thread wrote it.
TEST_F(ParallelMap, AFaultInEveryBandIsReportedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    static float constant = 2.0f;
    TestKernel k(
        [](vireo::CPUKernel* kernel, void** args) {
          static std::atomic<unsigned> arrived{0};
          const unsigned threads = vireo::CPUPool::instance().threads();
          const auto start = std::chrono::steady_clock::now();
          ++arrived;
          while (arrived < threads &&
                 std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
            std::this_thread::yield();
          vireo::CPURuns runs(kernel, args[1], args[0]);  // args[0] is the constant
          runs.next();
        },
        true);
    ModelStream out = makeStream(whole({64, 64}), 0.0f);
    k->addConstantArg(&constant);
    k->addOutputArg(out.view.get());
    k->runMap();
  };
  for (int attempt = 0; attempt < 5; ++attempt)
    EXPECT_ERROR_DEATH(run(), "cpukernel", "run of an argument that is not a stream of this run");
}

// A fold carries its accumulator from element to element: reductions run
// on the calling thread whatever the table declares.
TEST_F(ParallelMap, ReductionsStayOnTheCallingThread) {
  TestKernel k(
      [](vireo::CPUKernel* kernel, void** args) {
        auto* in = static_cast<StreamInterface*>(args[0]);
        auto* target = static_cast<StreamInterface*>(args[1]);
        do {
          *static_cast<float*>(kernel->argElement(target)) +=
              *static_cast<const float*>(kernel->argElement(in));
        } while (kernel->advancePosition());
        record(Call{std::this_thread::get_id(), {}, {}});
      },
      true);
  ModelStream in = makeStream(whole({32, 32}), 1.0f);
  ModelStream target = makeStream(whole({4, 4}), 0.0f);
  vireo::StreamHandle handle = vireo::StreamHandle::adopt(target.whole.get());
  target.whole->addRef();
  k->addStreamArg(in.view.get());
  k->addReduceArg(&handle, 0);
  k->runReduce();
  const std::vector<Call> calls = takeCalls();
  EXPECT_EQ(calls.size(), 16u);
  for (const Call& call : calls) EXPECT_EQ(call.thread, std::this_thread::get_id());
}

}  // namespace
