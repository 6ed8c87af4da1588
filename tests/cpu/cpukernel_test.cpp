// CPU kernels: the kernel function's walk over the output domain, argument
// kinds, shadows of streams of other kinds, reductions and indexof.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/cpuiter.h"
#include "vireo/cpukernel.h"
#include "runtime/cpu/cpustream.h"
#include "tests/cpu/testkernel.h"
#include "tests/support/testing.h"
#include "vireo/vxr.h"

namespace {

using vireo::AccessRead;
using vireo::AccessWrite;
using vireo::CPUStream;
using vireo::int2;
using vireo::StreamInterface;

const int kFloat[] = {vireo::ElemFloat};
const int kFloat2[] = {vireo::ElemFloat2};
const int kFloat4[] = {vireo::ElemFloat4};

// Streams are reference counted, so a Ref gives up its reference through release() where a plain
// unique_ptr would delete the object under any other holder.
struct Release {
  void operator()(StreamInterface* s) const { s->release(); }
};
template <typename T>
using Ref = std::unique_ptr<T, Release>;

Ref<CPUStream> newStream(const int* types, std::vector<unsigned> extents) {
  return Ref<CPUStream>(
      new CPUStream(1, types, static_cast<unsigned>(extents.size()), extents.data()));
}

// A float stream whose element number n holds 100 * (n / last extent) +
// n % last extent: element (r, c) of a 2-D stream holds 100 r + c, element i
// of a 1-D stream holds i.
Ref<CPUStream> numbered(std::vector<unsigned> extents) {
  Ref<CPUStream> s = newStream(kFloat, extents);
  float* data = static_cast<float*>(s->beginHostAccess(AccessWrite));
  const unsigned last = extents.back();
  for (unsigned n = 0; n < s->getElementCount(); ++n)
    data[n] = static_cast<float>(100 * (n / last) + n % last);
  return s;
}

// The fill runs over floats, not elements, so a float2 or float4 stream gets the value in all its
// components.
Ref<CPUStream> filled(std::vector<unsigned> extents, float value, const int* types = kFloat) {
  Ref<CPUStream> s = newStream(types, extents);
  float* data = static_cast<float*>(s->beginHostAccess(AccessWrite));
  std::fill(data, data + s->getByteSize() / sizeof(float), value);
  return s;
}

// A view of s on x-first corners: {start, end} for a 1-D stream,
// {start x, start y, end x, end y} for a 2-D one; no corners: s itself.
Ref<StreamInterface> viewOf(CPUStream* s, const std::vector<int>& corners) {
  // Without corners the caller's own stream is returned, so it needs a second reference: the
  // caller's Ref and the returned one will both release it.
  if (corners.empty()) {
    s->addRef();
    return Ref<StreamInterface>(s);
  }
  // One-dimensional corners go to domain() as plain ints and two-dimensional ones as int2 pairs,
  // still x-first.
  if (corners.size() == 2) return Ref<StreamInterface>(s->domain(corners[0], corners[1]));
  return Ref<StreamInterface>(
      s->domain(int2(corners[0], corners[1]), int2(corners[2], corners[3])));
}

// The whole data block of a stream of float components.
std::vector<float> dataOf(StreamInterface* s) {
  const float* data = static_cast<const float*>(s->beginHostAccess(AccessRead));
  std::vector<float> out(data, data + s->getElementCount() * s->getElementSize() / 4);
  s->endHostAccess(AccessRead);
  return out;
}

// A handle sharing s, which keeps its own reference (s may live on the stack).
vireo::StreamHandle handleOf(StreamInterface* s) {
  // The handle takes over the reference added here. Without it the handle would give up the
  // caller's own, and for a ForeignStream on the stack that would be the last one.
  s->addRef();
  return vireo::StreamHandle::adopt(s);
}

// A stream of another kind: float elements in host memory; it records every
// host access and its contents when each access ends.
template <typename Base>
class Foreign : public Base {
 public:
  // The trailing arguments go to the base class: ForeignIter passes an element type, ForeignStream
  // nothing. The domain starts out as the whole extent, from 0 to the extent in each dimension.
  template <typename... BaseArgs>
  Foreign(std::vector<unsigned> extents, std::vector<float> initial, BaseArgs... base)
      : Base(base...),
        values(std::move(initial)),
        extents_(std::move(extents)),
        min_(extents_.size(), 0),
        max_(extents_.begin(), extents_.end()) {}

  // The pointer leads straight into values, so what a kernel writes through a shadow shows up
  // there at once, without a copy back.
  void* beginHostAccess(unsigned flags) override {
    begins.push_back(flags);
    return values.data();
  }
  // The snapshot separates results written during the access from later ones: a value stored after
  // the access ended would reach values but not valuesAtEnd.
  void endHostAccess(unsigned flags) override {
    ends.push_back(flags);
    valuesAtEnd = values;
  }
  const unsigned* getFullExtents() const override { return extents_.data(); }
  unsigned getDimension() const override { return static_cast<unsigned>(extents_.size()); }
  const int* getDomainMin() const override { return min_.data(); }
  const int* getDomainMax() const override { return max_.data(); }
  unsigned getFieldCount() const override { return 1; }
  int getFieldType(unsigned) const override { return vireo::ElemFloat; }

  std::vector<float> values;
  std::vector<float> valuesAtEnd;
  std::vector<unsigned> begins;
  std::vector<unsigned> ends;

 private:
  // Must stay declared before min_ and max_: members are initialised in declaration order, and
  // those two are built from extents_, not from the constructor's argument, which has been moved
  // from by then.
  std::vector<unsigned> extents_;
  std::vector<int> min_;
  std::vector<int> max_;
};

class ForeignStream final : public Foreign<vireo::Stream> {
 public:
  using Foreign::Foreign;
  // The transfers do nothing, because the tests fill and read values directly and the kernel
  // reaches the data through host access.
  void writeFromHost(const void*) override {}
  void readToHost(void*) override {}
};

class ForeignIter final : public Foreign<vireo::Iter> {
 public:
  ForeignIter(std::vector<unsigned> extents, std::vector<float> initial)
      : Foreign(std::move(extents), std::move(initial), vireo::ElemFloat) {}
};

// The logs begins and ends are compared with these as a whole, so a match means exactly one
// access, with exactly this flag. A second begin or a missing end fails the comparison.
const std::vector<unsigned> kRead{AccessRead};
const std::vector<unsigned> kWrite{AccessWrite};

// The kernel function of the tests: counts its calls and runs the body the
// test has set.
std::function<void(vireo::CPUKernel*, void**)> g_body;
// Counts calls of runBody, not elements visited: a map over 512x512 elements in one call leaves 1
// here. Tests that loop over cases set it back to 0 themselves, since SetUp runs once per test.
int g_calls = 0;

// A kernel takes a plain function pointer, which cannot carry captures, so the test's lambda is
// reached through the global g_body. With no body set the call is still counted, which is enough
// for tests that only ask whether, or which, function ran.
void runBody(vireo::CPUKernel* k, void** args) {
  ++g_calls;
  if (g_body) g_body(k, args);
}

// A kernel whose only function is runBody unless the test names another.
class TestKernel : public testing_support::TestKernel {
 public:
  explicit TestKernel(vireo::CPUKernelFunction fn = runBody) : testing_support::TestKernel(fn) {}
};

// The element of argument `arg` at the current position.
template <typename T = float>
T& at(vireo::CPUKernel* k, void* arg) {
  // T has to match the argument's element type, as nothing is checked here. In a reduction to a
  // host variable the argument is the variable's own address and argElement gives that address
  // back, so the same bodies serve maps and both sorts of reduction.
  return *static_cast<T*>(k->argElement(static_cast<StreamInterface*>(arg)));
}

// args[1] = args[0], element by element (in a reduction: the last element of
// each block wins).
void copyBody(vireo::CPUKernel* k, void** args) {
  // The test comes after the work because the kernel is already at its first position when the
  // function is called; advancePosition returns false once there is no further one. A body written
  // this way must not be called for an empty domain.
  do at(k, args[1]) = at(k, args[0]);
  while (k->advancePosition());
}

// args[1] += args[0], element by element.
void sumBody(vireo::CPUKernel* k, void** args) {
  // In a reduction the target already holds the block's first element and the walk begins at the
  // second, so folding 0, 1, 2 adds 1 and then 2 to 0. Starting the sum from zero here would lose
  // the first element.
  do at(k, args[1]) += at(k, args[0]);
  while (k->advancePosition());
}

// The body is cleared after each test as well as before it, because it usually holds references to
// the test's local variables, which are gone once the test returns.
class KernelTest : public testing::Test {
 protected:
  void SetUp() override {
    g_calls = 0;
    g_body = nullptr;
  }
  void TearDown() override { g_body = nullptr; }
};
using CPUKernelTable = KernelTest;
using CPUKernelArguments = KernelTest;
using Map = KernelTest;
using Reduce = KernelTest;
using Indexof = KernelTest;

// Anchors and escapes the text, so that the child's error output must be this message and nothing
// else.
std::string exactly(const std::string& text) {
  return "^" + testing_support::regexEscape(text) + "$";
}

// ---------------------------------------------------------------------------
// Creation from the target table

int g_otherCalls = 0;
void otherFunction(vireo::CPUKernel*, void**) { ++g_otherCalls; }

TEST_F(CPUKernelTable, TheLastCpuEntryIsTheFunction) {
  // The table is a list of pairs, a target name and a pointer, closed by a null pair. Two entries
  // are named "cpu", with different functions, so the call counts tell which one the kernel took.
  const char descriptor[] = "a GPU descriptor";
  const void* table[] = {"fp30", descriptor, "cpu", reinterpret_cast<const void*>(otherFunction),
                         "arb",  descriptor, "cpu", reinterpret_cast<const void*>(runBody),
                         nullptr, nullptr};
  testing::internal::CaptureStderr();
  vireo::CPUKernel* k = new vireo::CPUKernel(table);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // An output is enough to run a map, and its two elements are walked in a single call; runBody
  // has no body set here and merely counts.
  auto out = filled({2}, 0);
  k->addOutputArg(out.get());
  k->runMap();
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_otherCalls, 0);
  k->destroy();
}

TEST_F(CPUKernelTable, WithoutACpuEntryTheKernelReportsAndCannotRun) {
  const char descriptor[] = "a GPU descriptor";
  const void* gpuOnly[] = {"fp30", descriptor, "ps20", descriptor, nullptr, nullptr};
  const void* empty[] = {nullptr, nullptr};
  // Both names resemble "cpu", one longer and one shorter, so a comparison by prefix in either
  // direction would wrongly accept an entry.
  const void* nearMisses[] = {"cpu2", reinterpret_cast<const void*>(runBody), "cp",
                              reinterpret_cast<const void*>(runBody), nullptr, nullptr};
  for (const void* const* table : {gpuOnly, empty, nearMisses}) {
    testing::internal::CaptureStderr();
    vireo::CPUKernel* k = new vireo::CPUKernel(table);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CPUKernel failure - no CPU program string found.\n");
    k->destroy();
  }

  testing::internal::CaptureStderr();
  // Creation reports the absent entry but still returns a kernel; the process ends only when that
  // kernel is run. The message of the creation is captured here so that it does not mix with the
  // output of the test.
  vireo::CPUKernel* k = new vireo::CPUKernel(gpuOnly);
  testing::internal::GetCapturedStderr();
  auto in = filled({2}, 1);
  auto out = filled({2}, 0);
  float total = 0;
  // Arguments are added inside the lambda, so that happens in the child process of the death test
  // and the kernel in the parent stays without arguments for the next check.
  const auto map = [&] {
    k->addOutputArg(out.get());
    k->runMap();
  };
  const auto reduce = [&] {
    k->addStreamArg(in.get());
    // The second parameter tells what the pointer leads to: nonzero stands for a host variable, as
    // here, and 0 for a StreamHandle that names a target stream. The input has two elements, so
    // there is something left to fold and the function is really needed.
    k->addReduceArg(&total, 1);
    k->runReduce();
  };
  EXPECT_ERROR_DEATH(map(), "cpukernel", "CPUKernel failure - no CPU program to run.");
  EXPECT_ERROR_DEATH(reduce(), "cpukernel", "CPUKernel failure - no CPU program to run.");
  k->destroy();
}

TEST_F(CPUKernelTable, TheCpuRuntimeMakesCPUKernels) {
  // The runtime is selected first because KernelHandle is given just the table and gets its kernel
  // from the runtime in use. The cast below then shows which kind was made.
  vireo::Runtime::instance("cpu", nullptr);
  const void* table[] = {"cpu", reinterpret_cast<const void*>(copyBody), nullptr, nullptr};
  vireo::KernelHandle kernel(table);
  ASSERT_NE(dynamic_cast<vireo::CPUKernel*>(kernel.get()), nullptr);
  auto in = numbered({3});
  auto out = filled({3}, -1);
  kernel->addStreamArg(in.get());
  kernel->addOutputArg(out.get());
  kernel->runMap();
  EXPECT_EQ(dataOf(out.get()), (std::vector<float>{0, 1, 2}));
}

// ---------------------------------------------------------------------------
// Arguments

TEST_F(CPUKernelArguments, ArrayHoldsEveryKindInTheOrderAdded) {
  // Arguments of different kinds are interleaved on purpose: args must follow the order of the add
  // calls across kinds, not group streams, constants and outputs. The view's corners are x-first,
  // (1, 2) to (4, 4), whereas the record lists its domain slowest first: (2, 1) to (4, 4).
  TestKernel k;
  auto in = numbered({2, 3});
  auto gatherSource = numbered({4, 5});
  Ref<StreamInterface> gathered = viewOf(gatherSource.get(), {1, 2, 4, 4});
  auto out = filled({2, 3}, -1);
  const vireo::float4 c4(1, 2, 3, 4);
  const vireo::float3 c3(5, 6, 7);
  const vireo::float2 c2(8, 9);
  const float c1 = 10;
  std::vector<void*> seen;
  g_body = [&](vireo::CPUKernel* kernel, void** args) {
    // The pointers are copied out so that they can be compared after the run, without relying on
    // the args array still being there.
    seen.assign(args, args + 7);
    const auto* record = static_cast<const vireo::GatherRecord*>(args[3]);
    EXPECT_EQ(record->dims, 2u);
    EXPECT_EQ(record->elementSize, 4u);
    EXPECT_NE(record->extents, gatherSource->getFullExtents());  // a copy
    EXPECT_EQ(std::vector<unsigned>(record->extents, record->extents + 2),
              (std::vector<unsigned>{4, 5}));
    EXPECT_EQ(std::vector<int>(record->domainMin, record->domainMin + 2),
              (std::vector<int>{2, 1}));
    EXPECT_EQ(std::vector<int>(record->domainMax, record->domainMax + 2),
              (std::vector<int>{4, 4}));
    // The record's data pointer is the start of the parent's block, not of the view's corner; the
    // offset of the view is carried by domainMin alone.
    EXPECT_EQ(record->data, gatherSource->data());
    EXPECT_TRUE(record->hasAccess);
    EXPECT_EQ(record->stream, gathered.get());
    // The constants are read through their pointers.
    do {
      // Each result is the input plus 10 from c1 plus 9 from the y of c2: 0 becomes 19, and 102,
      // the last element, becomes 121.
      at(kernel, args[5]) = at(kernel, args[1]) + *static_cast<const float*>(args[2]) +
                            static_cast<const vireo::float2*>(args[6])->y;
    } while (kernel->advancePosition());
  };
  k->addConstantArg(&c4);
  k->addStreamArg(in.get());
  k->addConstantArg(&c1);
  k->addGatherArg(gathered.get());
  k->addConstantArg(&c3);
  k->addOutputArg(out.get());
  k->addConstantArg(&c2);
  k->runMap();

  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0], &c4);
  EXPECT_EQ(seen[1], in.get());  // CPU streams are passed as themselves
  EXPECT_EQ(seen[2], &c1);
  EXPECT_EQ(seen[4], &c3);
  EXPECT_EQ(seen[5], out.get());
  EXPECT_EQ(seen[6], &c2);
  EXPECT_EQ(dataOf(out.get()), (std::vector<float>{19, 20, 21, 119, 120, 121}));
}

TEST_F(CPUKernelArguments, StreamsOfAnotherKindAreReadAndWrittenThroughShadows) {
  TestKernel k;
  ForeignStream in({2, 2}, {1, 2, 3, 4});
  ForeignStream out({2, 2}, {0, 0, 0, 0});
  g_body = [&](vireo::CPUKernel* kernel, void** args) {
    // Both arguments have to be shadows, since argElement is asked for addresses and a stream of
    // another kind offers its data only through host access.
    for (int i : {0, 1}) {
      EXPECT_NE(dynamic_cast<vireo::CPUStreamShadow*>(static_cast<StreamInterface*>(args[i])),
                nullptr);
    }
    // The accesses last for the whole run.
    EXPECT_TRUE(in.ends.empty());
    EXPECT_TRUE(out.ends.empty());
    do at(kernel, args[1]) = 10 * at(kernel, args[0]);
    while (kernel->advancePosition());
  };
  k->addStreamArg(&in);
  k->addOutputArg(&out);
  // The accesses begin as the arguments are added, before the run. The same comparison after the
  // run shows that it did not begin another.
  EXPECT_EQ(in.begins, kRead);
  EXPECT_EQ(out.begins, kWrite);
  k->runMap();
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(in.begins, kRead);
  EXPECT_EQ(in.ends, kRead);
  EXPECT_EQ(out.begins, kWrite);
  EXPECT_EQ(out.ends, kWrite);
  // Every result is in place when the write access ends.
  EXPECT_EQ(out.valuesAtEnd, (std::vector<float>{10, 20, 30, 40}));
}

TEST_F(CPUKernelArguments, IteratorsAreReadThroughShadowsReleasedAtCleanUp) {
  TestKernel k;
  const unsigned extents[] = {2, 3};
  const float ranges[] = {0, 0, 3, 2};
  // The extents are 2 rows by 3 columns and the ranges run from (0, 0) to (3, 2), so element (r,
  // c) holds (c, r) plus the iterator's offset of 1e-6, which the last loop checks.
  vireo::CPUIter cpuIter(vireo::ElemFloat2, 2, extents, ranges);
  ForeignIter foreignIter({2, 3}, {0, 1.5f, 3, 4.5f, 6, 7.5f});
  auto pairs = filled({2, 3}, -1, kFloat2);
  auto floats = filled({2, 3}, -1);
  g_body = [&](vireo::CPUKernel* kernel, void** args) {
    // An iterator is replaced by a shadow even when it is a CPU one, unlike a CPU stream, which is
    // passed as itself. The shadow uses the iterator's own memory, as the equal data pointers
    // show.
    EXPECT_NE(args[0], static_cast<void*>(&cpuIter));
    auto* shadow = dynamic_cast<vireo::CPUStreamShadow*>(static_cast<StreamInterface*>(args[0]));
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->data(), cpuIter.beginHostAccess(AccessRead));
    EXPECT_NE(dynamic_cast<vireo::CPUStreamShadow*>(static_cast<StreamInterface*>(args[1])),
              nullptr);
    EXPECT_TRUE(foreignIter.ends.empty());
    do {
      at<vireo::float2>(kernel, args[2]) = at<vireo::float2>(kernel, args[0]);
      at(kernel, args[3]) = at(kernel, args[1]);
    } while (kernel->advancePosition());
  };
  k->addIterArg(&cpuIter);
  k->addIterArg(&foreignIter);
  k->addOutputArg(pairs.get());
  k->addOutputArg(floats.get());
  // Adding the iterator opens its read access; it is still open inside the body and has been
  // closed once by the time runMap returns.
  EXPECT_EQ(foreignIter.begins, kRead);
  k->runMap();
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(foreignIter.ends, kRead);
  const std::vector<float> p = dataOf(pairs.get());
  for (unsigned r = 0; r < 2; ++r) {
    for (unsigned c = 0; c < 3; ++c) {
      EXPECT_FLOAT_EQ(p[(r * 3 + c) * 2], static_cast<float>(c) + 1e-6f);
      EXPECT_FLOAT_EQ(p[(r * 3 + c) * 2 + 1], static_cast<float>(r) + 1e-6f);
    }
  }
  EXPECT_EQ(dataOf(floats.get()), foreignIter.values);
}

// Runs in a child process, so that a fault during the run or its clean-up
// fails this test alone; the child reports each mismatch and exits 0 only
// when there is none.
TEST_F(CPUKernelArguments, GatheredStreamOfAnotherKindIsReadThroughItsHostData) {
  const auto runAndCheck = [] {
    TestKernel k;
    ForeignStream source({3}, {7, 8, 9});
    auto out = filled({2}, -1);
    bool ok = true;
    // Expectations that fail in a child process do not reach the parent's result, so mismatches
    // are printed and remembered instead. The parent accepts only exit code 0 together with empty
    // error output.
    const auto expect = [&ok](bool holds, const char* what) {
      if (!holds) std::fprintf(stderr, "mismatch: %s\n", what);
      ok = ok && holds;
    };
    g_body = [&](vireo::CPUKernel* kernel, void** args) {
      const auto* record = static_cast<const vireo::GatherRecord*>(args[0]);
      expect(record->data == source.values.data(), "record's data is the stream's host data");
      expect(record->extents[0] == 3, "record's extent");
      const float* data = static_cast<const float*>(record->data);
      // Reads by index, independent of the output position: the first output element takes data[2]
      // = 9 and the second data[0] = 7. A gathered stream is not sampled at the kernel's position
      // as an input would be.
      float value = data[2];
      do {
        at(kernel, args[1]) = value;
        value = data[0];
      } while (kernel->advancePosition());
    };
    k->addGatherArg(&source);
    k->addOutputArg(out.get());
    k->runMap();
    expect(dataOf(out.get()) == std::vector<float>{9, 7}, "output holds elements 2 and 0");
    // One read access, held for the run and ended once at clean-up.
    expect(source.begins == kRead, "one read access begun");
    expect(source.ends == kRead, "one read access ended");
    // Flushed by hand because _Exit need not flush open streams. It also skips destructors, so the
    // checks above see the state left by runMap itself, not by the kernel's destruction.
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(runAndCheck(), testing::ExitedWithCode(0), "^$");
}

// The function addresses arguments without checks of its own, so a view that
// reaches outside its stream's data is refused before the run in both builds.
TEST_F(CPUKernelArguments, ViewsOutsideTheirStreamsDataAreReported) {
  const std::string input = "kernel input's domain lies outside the stream's data";
  const std::string output = "kernel output's domain lies outside the stream's data";
  struct Case {
    bool asOutput;
    // Corners are x-first and the end is exclusive: (2, 0)-(6, 2) covers columns 2 to 5 of a
    // stream whose last column is 3.
    int2 start, end;  // on a 4x4 stream, x-first
  };
  const Case cases[] = {
      {false, int2(2, 0), int2(6, 2)},   // columns past the data
      {false, int2(-1, 0), int2(1, 2)},  // a column before the data
      {false, int2(4, 0), int2(4, 2)},   // empty, but addressed at column 4
      {true, int2(0, 3), int2(2, 5)},    // rows past the data
      {true, int2(0, -2), int2(2, 0)},   // rows before the data
  };
  auto base = numbered({4, 4});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.asOutput ? "output" : "input") << " (" << c.start.x
                                    << "," << c.start.y << ")-(" << c.end.x << "," << c.end.y
                                    << ")");
    Ref<StreamInterface> v = viewOf(base.get(), {c.start.x, c.start.y, c.end.x, c.end.y});
    // The other argument lies wholly inside its data, so the message can come only from the view,
    // and copyBody always has its two arguments.
    auto plain = filled({2, 2}, 0);
    TestKernel k(copyBody);
    const auto run = [&] {
      k->addStreamArg(c.asOutput ? plain.get() : v.get());
      k->addOutputArg(c.asOutput ? v.get() : plain.get());
      k->runMap();
    };
    EXPECT_ERROR_DEATH(run(), "cpukernel", c.asOutput ? output : input);
  }

  // The same holds for reductions, on the input and on a target stream.
  auto line = numbered({4});
  // The view covers elements 3 and 4 of a stream of four: it begins inside the data and leaves it
  // by one element. It serves below first as the input and then as the target.
  Ref<StreamInterface> outside = viewOf(line.get(), {3, 5});
  // A stream target is handed over as the address of a handle, not as the stream pointer, with
  // kind 0. The handle therefore has to live until runReduce has returned.
  vireo::StreamHandle outsideTarget = handleOf(outside.get());
  float total = 0;
  TestKernel k(sumBody);
  const auto reduceFromOutside = [&] {
    k->addStreamArg(outside.get());
    k->addReduceArg(&total, 1);
    k->runReduce();
  };
  const auto reduceIntoOutside = [&] {
    k->addStreamArg(line.get());
    k->addReduceArg(&outsideTarget, 0);
    k->runReduce();
  };
  EXPECT_ERROR_DEATH(reduceFromOutside(), "cpukernel", input);
  EXPECT_ERROR_DEATH(reduceIntoOutside(), "cpukernel", output);
}

// ---------------------------------------------------------------------------
// Maps

TEST_F(Map, WalksA512x512OutputInOneCallLastDimensionFastest) {
  TestKernel k;
  auto out = filled({512, 512}, -1);
  unsigned advances = 0;
  g_body = [&](vireo::CPUKernel* kernel, void** args) {
    // The step number is stored as a float, which is exact here: the highest value, 262143, is far
    // below 2 to the 24th, where floats stop holding every whole number.
    float step = 0;
    // Written as an open loop so that successful advances are counted apart from the last, refused
    // one: 512 * 512 elements need 262143 advances.
    for (;;) {
      at(kernel, args[0]) = step++;
      if (!kernel->advancePosition()) break;
      ++advances;
    }
  };
  k->addOutputArg(out.get());
  k->runMap();
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(advances, 262143u);
  // Element n was visited at step n: every element once, in row-major order.
  const std::vector<float> data = dataOf(out.get());
  unsigned misplaced = 0;
  for (unsigned n = 0; n < data.size(); ++n) misplaced += data[n] != static_cast<float>(n);
  EXPECT_EQ(misplaced, 0u);
}

TEST_F(Map, InputsAreSampledAtTheScaledPosition) {
  // The position read in each dimension is the output position times the input's length over the
  // output's, rounded down, plus the input domain's lower corner. With 3 inputs for 4 outputs,
  // positions 0 to 3 give 0, 0.75, 1.5 and 2.25, so elements 0, 0, 1 and 2 are read.
  struct Case {
    const char* name;
    std::vector<unsigned> inExtents;
    std::vector<int> inView;  // x-first corners; empty: the whole stream
    std::vector<unsigned> outExtents;
    std::vector<float> expected;  // input element (r, c) holds 100 r + c
  };
  // The last case combines scaling and offset: the view starts at row 0, column 2 and is 4x4 over
  // a 2x2 output, so output (1, 1) reads view element (2, 2), which is (2, 4) of the source and
  // holds 204. Dimensions are matched from the slowest one, so a 1-D input of 2 over a 4x3 output
  // changes with the row, not the column.
  const Case cases[] = {
      {"input twice the output: (r, c) reads (2r, 2c)", {8, 8}, {}, {4, 4},
       {0, 2, 4, 6, 200, 202, 204, 206, 400, 402, 404, 406, 600, 602, 604, 606}},
      {"input half the output: (r, c) reads (r/2, c/2)", {2, 2}, {}, {4, 4},
       {0, 0, 1, 1, 0, 0, 1, 1, 100, 100, 101, 101, 100, 100, 101, 101}},
      {"uneven ratio takes the nearest lower element", {3}, {}, {4}, {0, 0, 1, 2}},
      {"lower-rank input follows the slowest output dimension", {2}, {}, {4, 3},
       {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
      {"higher-rank input reads 0 beyond the output's rank", {4, 4}, {}, {2}, {0, 200}},
      {"input view is addressed from its domain's corner", {6, 6}, {1, 2, 4, 5}, {3, 3},
       {201, 202, 203, 301, 302, 303, 401, 402, 403}},
      {"input view twice the output", {6, 6}, {2, 0, 6, 4}, {2, 2}, {2, 4, 202, 204}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestKernel k(copyBody);
    auto source = numbered(c.inExtents);
    Ref<StreamInterface> in = viewOf(source.get(), c.inView);
    auto out = filled(c.outExtents, -1);
    k->addStreamArg(in.get());
    k->addOutputArg(out.get());
    k->runMap();
    EXPECT_EQ(dataOf(out.get()), c.expected);
  }
}

TEST_F(Map, EveryOutputIsWrittenOverItsOwnDomain) {
  TestKernel k;
  auto plain = filled({2, 3}, -1);
  auto parent = filled({4, 5}, -1);
  Ref<StreamInterface> window = viewOf(parent.get(), {1, 1, 4, 3});  // rows 1-2, columns 1-3
  g_body = [](vireo::CPUKernel* kernel, void** args) {
    // One step counter serves both outputs and is raised after the second write, so matching
    // positions hold n and 10 + n. The window's six elements then show the same walk as the plain
    // output, placed at its own corner, with the -1 border around it untouched.
    float step = 0;
    do {
      at(kernel, args[0]) = step;
      at(kernel, args[1]) = 10 + step++;
    } while (kernel->advancePosition());
  };
  k->addOutputArg(plain.get());
  k->addOutputArg(window.get());
  k->runMap();
  EXPECT_EQ(dataOf(plain.get()), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(dataOf(parent.get()), (std::vector<float>{-1, -1, -1, -1, -1,  //
                                                      -1, 10, 11, 12, -1,  //
                                                      -1, 13, 14, 15, -1,  //
                                                      -1, -1, -1, -1, -1}));
}

TEST_F(Map, EmptyOutputDomainRunsNothingAndForgetsTheArguments) {
  auto parent = filled({3, 4}, -1);
  // Width 0, then height 0.
  for (const std::vector<int>& corners : {std::vector<int>{2, 0, 2, 3}, {0, 1, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << "view (" << corners[0] << "," << corners[1] << ")-("
                                    << corners[2] << "," << corners[3] << ")");
    // The function must not be called at all for an empty domain: a body of the do-while form
    // would write one element before asking whether there is another.
    g_calls = 0;
    TestKernel k(runBody);
    g_body = copyBody;
    // Not read by any run; it is there because its log shows whether the skipped run still ended
    // the input's access.
    ForeignStream unused({3, 4}, std::vector<float>(12, 5));
    Ref<StreamInterface> empty = viewOf(parent.get(), corners);
    k->addStreamArg(&unused);
    k->addOutputArg(empty.get());
    k->runMap();
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(unused.ends, kRead);  // its shadow is gone
    EXPECT_EQ(dataOf(parent.get()), std::vector<float>(12, -1));

    // The next run sees only its own arguments.
    auto in = numbered({2});
    auto out = filled({2}, -1);
    k->addStreamArg(in.get());
    k->addOutputArg(out.get());
    k->runMap();
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(dataOf(out.get()), (std::vector<float>{0, 1}));
  }
}

// Arguments last for one run. Were a and x still held in the second run, copyBody would take them
// as args[0] and args[1] again and y would stay at -1.
TEST_F(Map, RerunsUseOnlyTheArgumentsAddedSince) {
  TestKernel k(copyBody);
  auto a = numbered({4});
  auto b = filled({4}, 7);
  auto x = filled({4}, -1);
  auto y = filled({4}, -1);
  k->addStreamArg(a.get());
  k->addOutputArg(x.get());
  k->runMap();
  k->addStreamArg(b.get());
  k->addOutputArg(y.get());
  k->runMap();
  EXPECT_EQ(dataOf(x.get()), (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(dataOf(y.get()), (std::vector<float>{7, 7, 7, 7}));

  // A reduction in between leaves the kernel ready for maps: the target is an
  // ordinary output again afterwards.
  auto target = filled({2}, -1);
  // Reducing 4 elements into 2 gives blocks {0, 1} and {2, 3}; copyBody overwrites the accumulator
  // each time, so 1 and 3 remain. The same kernel then maps into the same stream, which must again
  // be walked along with the input and not held in place as an accumulator.
  vireo::StreamHandle handle = handleOf(target.get());
  k->addStreamArg(a.get());
  k->addReduceArg(&handle, 0);
  k->runReduce();
  EXPECT_EQ(dataOf(target.get()), (std::vector<float>{1, 3}));  // last of each block
  auto c = filled({2}, 4);
  k->addStreamArg(c.get());
  k->addOutputArg(target.get());
  k->runMap();
  EXPECT_EQ(dataOf(target.get()), (std::vector<float>{4, 4}));
}

TEST_F(Map, RunWithoutAnOutputIsRefused) {
  TestKernel k(copyBody);
  auto in = numbered({2});
  const auto run = [&] {
    k->addStreamArg(in.get());
    k->runMap();
  };
  // The check is given both the text of a condition and an error message, since the checking build
  // stops at a precondition and the other build reports an error.
  EXPECT_GUARDED_DEATH(run(), "cpukernel", "output_args.size() > 0",
                       "kernel run without an output");
}

TEST_F(Map, InvertedOutputDomainIsRefused) {
  TestKernel k(copyBody);
  auto parent = filled({4, 4}, 0);
  // The view starts at row 3 and ends at row 1, a height of -2. Unlike an empty domain, which is
  // skipped, a negative length is an error.
  Ref<StreamInterface> inverted = viewOf(parent.get(), {0, 3, 2, 1});  // rows 3 to 1
  const auto run = [&] {
    k->addOutputArg(inverted.get());
    k->runMap();
  };
  EXPECT_GUARDED_DEATH(run(), "cpukernel", "delta >= 0",
                       "kernel output's domain lies outside the stream's data");
}

#ifdef VXR_CHECKED
TEST_F(Map, OutputsMustShareTheFirstOnesShape) {
  TestKernel k(copyBody);
  // Holds the same six elements as the first output but in one dimension, so an equal element
  // count is not enough. The other stream has the right number of dimensions and 3 rows in place
  // of 2.
  auto first = filled({2, 3}, 0);
  auto flat = filled({6}, 0);
  auto taller = filled({3, 3}, 0);
  const auto run = [&](StreamInterface* second) {
    k->addOutputArg(first.get());
    k->addOutputArg(second);
    k->runMap();
  };
  EXPECT_PRECONDITION_DEATH(run(flat.get()), "cpukernel",
                            "output_args[i]->getDimension() == dims");
  EXPECT_PRECONDITION_DEATH(run(taller.get()), "cpukernel",
                            "output_args[i]->getDomainMax()[j] - "
                            "output_args[i]->getDomainMin()[j] == dmax[j] - dmin[j]");
}
#endif

// ---------------------------------------------------------------------------
// Reductions

TEST_F(Reduce, HostVariableOfA1x1StreamReceivesItsElementWithoutACall) {
  TestKernel k(runBody);
  g_body = sumBody;
  // With a single input element there is nothing to fold: the element is copied to the variable,
  // replacing the -1, and the function is not called for either shape.
  for (const std::vector<unsigned>& extents : {std::vector<unsigned>{1, 1}, {1}}) {
    auto in = filled(extents, 42);
    float total = -1;
    k->addStreamArg(in.get());
    k->addReduceArg(&total, 1);
    k->runReduce();
    EXPECT_EQ(total, 42);
  }
  EXPECT_EQ(g_calls, 0);
}

TEST_F(Reduce, HostVariableFoldsTheDomainInOneCallInRowOrder) {
  TestKernel k;
  auto source = numbered({4, 5});
  Ref<StreamInterface> in = viewOf(source.get(), {1, 1, 5, 4});  // rows 1-3, columns 1-4
  float total = -1;
  std::vector<float> order;
  g_body = [&](vireo::CPUKernel* kernel, void** args) {
    EXPECT_EQ(args[0], in.get());
    EXPECT_EQ(args[1], &total);
    // The host variable is the accumulator, already holding the first element.
    EXPECT_EQ(kernel->argElement(static_cast<StreamInterface*>(args[1])), &total);
    // The value found on entry is recorded first, then the inputs as they are read. An order
    // starting 101, 102 shows that the first element came in through the variable and was not read
    // a second time.
    order.push_back(total);
    do {
      order.push_back(at(kernel, args[0]));
      at(kernel, args[1]) += at(kernel, args[0]);
    } while (kernel->advancePosition());
  };
  k->addStreamArg(in.get());
  k->addReduceArg(&total, 1);
  k->runReduce();
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(order, (std::vector<float>{101, 102, 103, 104, 201, 202, 203, 204, 301, 302, 303,
                                       304}));
  // The three rows add up to 410, 810 and 1210. The -1 the variable held before the run is not
  // part of the sum.
  EXPECT_EQ(total, 2430);
}

TEST_F(Reduce, EveryNonZeroKindIsAHostVariableOfOneElement) {
  // The kind only has to differ from 0. How much is written follows from the input's element, one
  // float here, so 0 + 1 + 2 = 3 goes to x whatever the kind says.
  for (int kind : {1, 2, 3, 4, -1}) {
    SCOPED_TRACE(kind);
    TestKernel k(sumBody);
    auto in = numbered({3});
    vireo::float4 variable(-1, -2, -3, -4);
    k->addStreamArg(in.get());
    k->addReduceArg(&variable, kind);
    k->runReduce();
    // One float element is folded; the rest of the variable is untouched.
    EXPECT_EQ(variable.x, 3);
    EXPECT_EQ(variable.y, -2);
    EXPECT_EQ(variable.z, -3);
    EXPECT_EQ(variable.w, -4);
  }
}

TEST_F(Reduce, StreamTargetFoldsEachBlockFromItsFirstElementInRowOrder) {
  TestKernel k;
  auto in = numbered({8, 8});
  auto target = filled({2, 4}, -1);
  vireo::StreamHandle handle = handleOf(target.get());
  std::vector<std::vector<float>> folds;
  g_body = [&](vireo::CPUKernel* kernel, void** args) {
    // A reference is enough for the whole call, because the target's element stays in place while
    // the input walks through its block. The function is called anew for the next target element.
    float& accumulator = at(kernel, args[1]);
    std::vector<float> seen{accumulator};
    do {
      seen.push_back(at(kernel, args[0]));
      accumulator += at(kernel, args[0]);
    } while (kernel->advancePosition());
    folds.push_back(seen);
  };
  k->addStreamArg(in.get());
  k->addReduceArg(&handle, 0);
  k->runReduce();

  // Blocks of 4 rows by 2 columns; target positions are taken with the row
  // (dimension 0) fastest.
  const int origins[][2] = {{0, 0}, {4, 0}, {0, 2}, {4, 2}, {0, 4}, {4, 4}, {0, 6}, {4, 6}};
  // Within a block the walk is row by row as in a map, last dimension fastest, and the pair (0, 0)
  // is the element that is already in the accumulator.
  const int steps[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}};
  std::vector<std::vector<float>> expected;
  for (const auto& o : origins) {
    std::vector<float> block;
    for (const auto& s : steps) block.push_back(100.0f * (o[0] + s[0]) + (o[1] + s[1]));
    expected.push_back(block);
  }
  EXPECT_EQ(g_calls, 8);
  EXPECT_EQ(folds, expected);
  // The data is in row-major order although the calls were not. The first block sums rows 0 to 3
  // of columns 0 and 1: 2 * (0 + 100 + 200 + 300) + 4 * 1 = 1204.
  EXPECT_EQ(dataOf(target.get()),
            (std::vector<float>{1204, 1220, 1236, 1252, 4404, 4420, 4436, 4452}));
}

TEST_F(Reduce, StreamTargetsOfVariousShapes) {
  struct Case {
    const char* name;
    std::vector<unsigned> inExtents;
    std::vector<int> inView;  // x-first corners; empty: the whole stream
    std::vector<unsigned> targetExtents;
    std::vector<int> targetView;
    // One call per target element in the target's domain, or none when the blocks hold one element
    // and are simply copied.
    int calls;
    std::vector<float> expected;  // the target's whole data, -1 where untouched
  };
  // In three dimensions numbered() counts rows across planes, so element (1, 0, 1) of the 2x2x4
  // input holds 201; the first 2x1x2 block is 0 + 1 + 200 + 201 = 402. For the target view, the
  // block size comes from the view's 2 elements and not from the 6 of its parent: 8 / 2 = 4,
  // giving 0 + 1 + 2 + 3 = 6 and 4 + 5 + 6 + 7 = 22.
  const Case cases[] = {
      {"blocks of one element copy the input without calls", {2, 3}, {}, {2, 3}, {}, 0,
       {0, 1, 2, 100, 101, 102}},
      {"one dimension, blocks of two", {6}, {}, {3}, {}, 3, {1, 5, 9}},
      {"a single target element folds everything", {6}, {}, {1}, {}, 1, {15}},
      {"three dimensions", {2, 2, 4}, {}, {1, 2, 2}, {}, 4, {402, 410, 802, 810}},
      {"input view: blocks start at its domain's corner", {6, 6}, {1, 1, 5, 5}, {2, 2}, {}, 4,
       {606, 614, 1406, 1414}},
      {"target view: only its elements change", {8}, {}, {6}, {2, 4}, 2,
       {-1, -1, 6, 22, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls = 0;
    TestKernel k(runBody);
    g_body = sumBody;
    auto source = numbered(c.inExtents);
    Ref<StreamInterface> in = viewOf(source.get(), c.inView);
    auto targetData = filled(c.targetExtents, -1);
    Ref<StreamInterface> target = viewOf(targetData.get(), c.targetView);
    vireo::StreamHandle handle = handleOf(target.get());
    k->addStreamArg(in.get());
    k->addReduceArg(&handle, 0);
    k->runReduce();
    EXPECT_EQ(g_calls, c.calls);
    // The parent's data is compared, not the view's, so that a write outside the target view would
    // show as a changed -1.
    EXPECT_EQ(dataOf(targetData.get()), c.expected);
  }
}

TEST_F(Reduce, TargetOfAnotherKindIsWrittenThroughAShadow) {
  TestKernel k(sumBody);
  ForeignStream in({4}, {1, 2, 3, 4});
  ForeignStream target({2}, {0, 0});
  vireo::StreamHandle handle = handleOf(&target);
  k->addStreamArg(&in);
  k->addReduceArg(&handle, 0);
  // As with a map's output, the write access opens when the target is added. It must end only
  // after both blocks are folded, 1 + 2 and 3 + 4, which the snapshot taken at its end confirms.
  EXPECT_EQ(target.begins, kWrite);
  k->runReduce();
  EXPECT_EQ(in.ends, kRead);
  EXPECT_EQ(target.ends, kWrite);
  EXPECT_EQ(target.valuesAtEnd, (std::vector<float>{3, 7}));
}

TEST_F(Reduce, InputNotAMultipleOfTheTargetEndsTheProcess) {
  const std::string message =
      "CPU: Error reduction stream not a multiple size of input stream.\n";
  struct Case {
    std::vector<unsigned> in, target;
  };
  // The first case fails in its single dimension, the second only in dimension 1 (6 over 4) and
  // the third only in dimension 0 (3 over 2), so a check of one dimension alone would let one of
  // them through.
  for (const Case& c : {Case{{6}, {4}}, Case{{4, 6}, {2, 4}}, Case{{3, 4}, {2, 2}}}) {
    TestKernel k(sumBody);
    auto in = numbered(c.in);
    auto target = filled(c.target, -1);
    vireo::StreamHandle handle = handleOf(target.get());
    const auto run = [&] {
      k->addStreamArg(in.get());
      k->addReduceArg(&handle, 0);
      k->runReduce();
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), exactly(message));
  }
}

TEST_F(Reduce, TargetOfAnotherDimensionalityEndsTheProcess) {
  TestKernel k(sumBody);
  auto in = numbered({4, 4});
  // The length 2 divides both input extents, so the refusal comes from the differing number of
  // dimensions and not from the block size.
  auto target = filled({2}, -1);
  vireo::StreamHandle handle = handleOf(target.get());
  const auto run = [&] {
    k->addStreamArg(in.get());
    k->addReduceArg(&handle, 0);
    k->runReduce();
  };
  EXPECT_EXIT(
      run(), testing::ExitedWithCode(1),
      exactly("Reductions of streams with different dimensionality not implemented yet, sorry.\n"));
}

TEST_F(Reduce, TargetElementSizeMustMatchTheInputs) {
  TestKernel k(sumBody);
  // A float2 element takes 8 bytes and the target's float 4. Copying a block's first element into
  // the target would need both sizes to be equal.
  auto in = filled({4}, 1, kFloat2);
  auto target = filled({2}, -1);
  vireo::StreamHandle handle = handleOf(target.get());
  const auto run = [&] {
    k->addStreamArg(in.get());
    k->addReduceArg(&handle, 0);
    k->runReduce();
  };
  EXPECT_GUARDED_DEATH(run(), "cpukernel",
                       "rstream->getElementSize() == instream->getElementSize()",
                       "reduction target's element size differs from the input's");
}

TEST_F(Reduce, TargetDomainMustNotBeEmpty) {
  TestKernel k(sumBody);
  auto in = numbered({2, 4});
  auto parent = filled({2, 4}, -1);
  // Column 1 is inside the parent's data, so the view passes as far as its bounds go and it is the
  // missing width that is refused. The block size is the input length divided by the target
  // length, which has no value for a length of 0.
  Ref<StreamInterface> target = viewOf(parent.get(), {1, 0, 1, 2});  // no columns
  vireo::StreamHandle handle = handleOf(target.get());
  const auto run = [&] {
    k->addStreamArg(in.get());
    k->addReduceArg(&handle, 0);
    k->runReduce();
  };
  EXPECT_GUARDED_DEATH(run(), "cpukernel", "dmax[i] > dmin[i]",
                       "reduction target with an empty domain");
}

TEST_F(Reduce, NeedsExactlyOneInputAndOneTarget) {
  auto in = numbered({4});
  auto target = filled({2}, -1);
  auto other = filled({2}, -1);
  vireo::StreamHandle handle = handleOf(target.get());
  vireo::StreamHandle otherHandle = handleOf(other.get());
  float total = 0;
  const std::string oneInput = "input_args.size() == 1";
  // A host variable is not listed among the outputs, so the condition accepts either one output or
  // none together with the scalar mark.
  const std::string oneTarget = "output_args.size() == 1 || (output_args.size() == 0 && "
                                "reduce_is_scalar)";
  struct Case {
    const char* name;
    int inputs;
    std::vector<vireo::StreamHandle*> streamTargets;
    bool hostTarget;
    // Refers to one of the two strings above, which outlive the table of cases.
    const std::string& condition;
    const char* message;
  };
  const Case cases[] = {
      {"no input", 0, {&handle}, false, oneInput, "reduction without exactly one input"},
      {"two inputs", 2, {}, true, oneInput, "reduction without exactly one input"},
      {"no target", 1, {}, false, oneTarget, "reduction without exactly one target"},
      {"two stream targets", 1, {&handle, &otherHandle}, false, oneTarget,
       "reduction without exactly one target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestKernel k(sumBody);
    const auto run = [&] {
      // The same stream is added twice for the case of two inputs: what counts is the number of
      // add calls, not of distinct streams.
      for (int i = 0; i < c.inputs; ++i) k->addStreamArg(in.get());
      for (vireo::StreamHandle* h : c.streamTargets) k->addReduceArg(h, 0);
      if (c.hostTarget) k->addReduceArg(&total, 1);
      k->runReduce();
    };
    EXPECT_GUARDED_DEATH(run(), "cpukernel", c.condition, c.message);
  }
}

TEST_F(Reduce, InvertedInputDomainIsRefused) {
  TestKernel k(sumBody);
  auto source = numbered({4});
  // Runs from element 3 back to element 1, both inside the data, so the refusal is due to the
  // direction and not to a position outside the stream.
  Ref<StreamInterface> inverted = viewOf(source.get(), {3, 1});
  float total = 0;
  const auto run = [&] {
    k->addStreamArg(inverted.get());
    k->addReduceArg(&total, 1);
    k->runReduce();
  };
#ifdef VXR_CHECKED
  // A precondition whose condition text is the runtime's own.
  EXPECT_EXIT(run(), testing::KilledBySignal(SIGABRT),
              "^cpukernel\\([0-9]+\\): precondition failed: [^\n]+\n$");
#else
  EXPECT_ERROR_DEATH(run(), "cpukernel", "kernel input's domain lies outside the stream's data");
#endif
}

// Folding starts at a block's first element and steps to the block's end; an
// empty input has neither, and must not be walked past its data.
TEST_F(Reduce, EmptyInputDomainIsRefused) {
  auto source = numbered({4});
  // Empty but at element 2 of 4, well inside the data, so a check of the bounds alone would accept
  // it.
  Ref<StreamInterface> empty = viewOf(source.get(), {2, 2});
  auto target = numbered({1});
  vireo::StreamHandle targetHandle = handleOf(target.get());
  float total = 0;
  // Both sorts of target are tried, because each begins by copying a first element from the input
  // and here there is none to copy.
  for (bool scalar : {true, false}) {
    SCOPED_TRACE(scalar ? "host variable" : "stream");
    TestKernel k(sumBody);
    const auto run = [&] {
      k->addStreamArg(empty.get());
      if (scalar) {
        k->addReduceArg(&total, 1);
      } else {
        k->addReduceArg(&targetHandle, 0);
      }
      k->runReduce();
    };
    EXPECT_ERROR_DEATH(run(), "cpukernel", "reduction of an empty input domain");
  }
}

// ---------------------------------------------------------------------------
// indexof

TEST_F(Indexof, GivesPositionsXFirstRelativeToTheStreamsDomain) {
  TestKernel k;
  auto grid = numbered({5, 6});
  Ref<StreamInterface> window = viewOf(grid.get(), {1, 2, 5, 5});  // rows 2-4, columns 1-4
  auto line = numbered({7});
  Ref<StreamInterface> tail = viewOf(line.get(), {3, 7});
  auto cube = numbered({2, 3, 4, 5});
  // Corners are x-first while the cube's extents are slowest first, so the box starts at (0, 0, 2,
  // 1) in the cube's own order.
  Ref<StreamInterface> box(cube->domain(vireo::int4(1, 2, 0, 0), vireo::int4(5, 4, 3, 2)));
  auto ofOutput = filled({3, 4}, -1, kFloat4);
  auto ofInput = filled({3, 4}, -1, kFloat4);
  g_body = [&](vireo::CPUKernel* kernel, void** args) {
    // Any address inside an argument's data block, inside its domain or not,
    // and not only at an element's start.
    const char* boxData = static_cast<const char*>(cube->beginHostAccess(AccessRead));
    const char* tailData = static_cast<const char*>(line->beginHostAccess(AccessRead));
    // Element (1, 2, 3, 4) is number 1 * 60 + 2 * 20 + 3 * 5 + 4 = 119. Taking away the domain's
    // corner and turning the order round gives x = 4 - 1, y = 3 - 2, z = 2 and w = 1. Positions
    // before the corner come out negative, and dimensions the stream lacks are 0.
    const struct {
      const void* address;
      float x, y, z, w;
    } probes[] = {
        {boxData + 119 * 4, 3, 1, 2, 1},  // element (1, 2, 3, 4), domain min (0, 0, 2, 1)
        {boxData + 119 * 4 + 3, 3, 1, 2, 1},
        {boxData, -1, -2, 0, 0},
        {tailData + 5 * 4, 2, 0, 0, 0},
        {tailData, -3, 0, 0, 0},
    };
    for (const auto& p : probes) {
      const vireo::float4 q = vireo::indexof(p.address);
      EXPECT_EQ(q.x, p.x);
      EXPECT_EQ(q.y, p.y);
      EXPECT_EQ(q.z, p.z);
      EXPECT_EQ(q.w, p.w);
    }
    do {
      // The output starts at its data's origin and the window does not, yet both must give the
      // same positions, as they are relative to each one's own domain.
      at<vireo::float4>(kernel, args[3]) = vireo::indexof(&at(kernel, args[3]));
      at<vireo::float4>(kernel, args[4]) = vireo::indexof(&at(kernel, args[0]));
    } while (kernel->advancePosition());
  };
  k->addStreamArg(window.get());
  k->addStreamArg(tail.get());
  k->addStreamArg(box.get());
  k->addOutputArg(ofOutput.get());
  k->addOutputArg(ofInput.get());
  k->runMap();

  std::vector<float> expected;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) expected.insert(expected.end(), {float(c), float(r), 0, 0});
  EXPECT_EQ(dataOf(ofOutput.get()), expected);
  EXPECT_EQ(dataOf(ofInput.get()), expected);
}

TEST_F(Indexof, InputsAreSearchedBeforeOutputs) {
  TestKernel k;
  auto parent = numbered({4, 4});
  Ref<StreamInterface> in = viewOf(parent.get(), {1, 0, 3, 2});   // domain min (0, 1)
  Ref<StreamInterface> out = viewOf(parent.get(), {2, 2, 4, 4});  // domain min (2, 2)
  vireo::float4 found;
  g_body = [&](vireo::CPUKernel*, void**) {
    // Element (2, 2) lies in the output's domain and in the input's data.
    found = vireo::indexof(parent->data() + (2 * 4 + 2) * 4);
  };
  k->addStreamArg(in.get());
  k->addOutputArg(out.get());
  k->runMap();
  EXPECT_EQ(found.x, 1);
  EXPECT_EQ(found.y, 2);
}

TEST_F(Indexof, BogusAddressEndsTheProcess) {
#ifdef VXR_CHECKED
  const auto dies = testing::KilledBySignal(SIGABRT);
  // In the checking build the failed precondition follows the message directly, without a line
  // break, and ends the process by a signal; the other build exits with code 1.
  const std::string pattern =
      "^Indexof called on bogus addresscpukernel\\([0-9]+\\): precondition failed: 0\n$";
#else
  const auto dies = testing::ExitedWithCode(1);
  const std::string pattern = "^Indexof called on bogus address$";
#endif
  auto in = numbered({2, 2});
  auto gathered = numbered({3});
  auto out = filled({2, 2}, -1);
  float local = 0;
  // The address one past the output's last byte must not count as part of it, and gathered streams
  // are not searched even though the kernel holds them as arguments.
  const struct {
    const char* name;
    const void* address;
  } cases[] = {
      {"a host variable", &local},
      {"just past an output's data", out->data() + out->getByteSize()},
      {"a gathered stream's data", gathered->data()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestKernel k;
    g_body = [&](vireo::CPUKernel*, void**) { vireo::indexof(c.address); };
    const auto run = [&] {
      k->addStreamArg(in.get());
      k->addGatherArg(gathered.get());
      k->addOutputArg(out.get());
      k->runMap();
    };
    EXPECT_EXIT(run(), dies, pattern);
  }

  // After a run the kernel holds no arguments: its former output is unknown.
  TestKernel k(copyBody);
  // The kernel is still alive after this run, so indexof finds a kernel but no argument to search.
  // That is why the expected end is the one for a bogus address and not the one for a missing
  // kernel.
  k->addStreamArg(in.get());
  k->addOutputArg(out.get());
  k->runMap();
  EXPECT_EXIT(vireo::indexof(out->data()), dies, pattern);
}

TEST_F(Indexof, StreamOfMoreThanFourDimensionsIsRefused) {
  TestKernel k;
  // The result is a float4 with one component per dimension, so a fifth dimension would have no
  // place in it. The stream itself can be created and used as an input; it is the call of indexof
  // that is refused.
  const unsigned extents[] = {1, 1, 1, 1, 2};
  Ref<CPUStream> five(new CPUStream(1, kFloat, 5, extents));
  auto out = filled({1}, -1);
  g_body = [&](vireo::CPUKernel* kernel, void** args) { vireo::indexof(&at(kernel, args[0])); };
  const auto run = [&] {
    k->addStreamArg(five.get());
    k->addOutputArg(out.get());
    k->runMap();
  };
  EXPECT_GUARDED_DEATH(run(), "cpukernel", "dim > 0 && dim <= 4",
                       "indexof on a stream of more than 4 dimensions");
}

// Needs a process in which no kernel has run: the death test re-executes the
// program for this test alone.
TEST_F(Indexof, BeforeAnyKernelRanIsRefused) {
  // Set in the test itself, so that the child starts afresh and has no kernel left over from tests
  // run earlier in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  float local = 0;
  EXPECT_GUARDED_DEATH(vireo::indexof(&local), "cpukernel", "current_cpu_kernel",
                       "indexof called with no kernel");
}

TEST_F(Indexof, AfterTheKernelIsDestroyedIsRefused) {
  auto in = numbered({2});
  auto out = numbered({2});
  {
    // The inner scope destroys the kernel before indexof is called. Destruction must also clear
    // the record of the current kernel, which would otherwise point at a dead object.
    TestKernel k(copyBody);
    k->addStreamArg(in.get());
    k->addOutputArg(out.get());
    k->runMap();
  }
  float local = 0;
  EXPECT_GUARDED_DEATH(vireo::indexof(&local), "cpukernel", "current_cpu_kernel",
                       "indexof called with no kernel");
}

// ---------------------------------------------------------------------------
// Checking build only: when an empty reduction target also lies at the edge
// of its data, the precondition still comes first.
#ifdef VXR_CHECKED
TEST_F(Reduce, EmptyTargetAtTheEdgeOfItsDataIsAPrecondition) {
  TestKernel k(sumBody);
  auto in = numbered({4});
  auto parent = filled({4}, -1);
  // Starts and ends at position 4 of a stream of 4 elements, so it is empty and outside the data
  // at once; the expected text names the emptiness.
  Ref<StreamInterface> target = viewOf(parent.get(), {4, 4});
  vireo::StreamHandle handle = handleOf(target.get());
  const auto run = [&] {
    k->addStreamArg(in.get());
    k->addReduceArg(&handle, 0);
    k->runReduce();
  };
  EXPECT_PRECONDITION_DEATH(run(), "cpukernel", "dmax[i] > dmin[i]");
}
#endif

}  // namespace
