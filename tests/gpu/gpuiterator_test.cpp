// GPU iterators over the recording context: creation checks, the host copy,
// the interpolants and value constants kernels read, and the fatal accesses.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/gpuiterator.h"
#include "runtime/gpu/gpuruntime.h"
#include "tests/gpu/recordingcontext.h"
#include "tests/support/testing.h"

namespace {

using testing_support::format;
using testing_support::RecordingContext;
using vireo::GPUIterator;

constexpr char kPrefix[] = "Vireo Runtime (gpu) - ";

class GPUIteratorTest : public ::testing::Test {
 protected:
  GPUIteratorTest() : context_(new RecordingContext) { runtime_.initialize(context_); }

  // The caller's arrays are exactly as long as the interface says (rank
  // extents, 2 x components range values), so a read past them shows under
  // the address sanitizer; an empty list is passed as null.
  std::unique_ptr<GPUIterator> make(int type, unsigned rank, std::vector<int> extents,
                                    std::vector<float> range) {
    return std::unique_ptr<GPUIterator>(
        GPUIterator::create(&runtime_, type, rank, extents.empty() ? nullptr : extents.data(),
                            range.empty() ? nullptr : range.data()));
  }

  static std::vector<float> hostValues(GPUIterator* it) {
    const float* data = static_cast<const float*>(it->beginHostAccess(vireo::AccessRead));
    std::vector<float> out(data, data + it->getElementCount() * it->getFieldType(0));
    it->endHostAccess(vireo::AccessRead);
    return out;
  }

  RecordingContext* context_;  // owned by the runtime
  vireo::GPURuntime runtime_;
};

TEST_F(GPUIteratorTest, CreationChecksRunInOrderAndReturnNull) {
  struct Case {
    int type;
    unsigned rank;
    std::vector<int> extents;
    std::vector<float> range;
    std::string message;
  };
  const std::string badRank = ".\nDimension must be greater than 0 and less than 5.";
  const std::string badType =
      "Unknown iterator element type.\nElement type must be one of float, float2, float3, "
      "float4.";
  const Case cases[] = {
      // Bad rank and type together: the rank is reported, no extent is read.
      {9, 0, {}, {}, "Invalid dimension for iterator stream 0" + badRank},
      {vireo::ElemFloat4, 5, {}, {}, "Invalid dimension for iterator stream 5" + badRank},
      {0, 1, {}, {}, badType},
      // A bad type hides the shape mismatch.
      {5, 2, {}, {}, badType},
      {vireo::ElemFloat, 2, {4, -1}, {0, 1}, "Cannot create a 2D iterator with float1 elements.\n"},
      {vireo::ElemFloat4, 3, {1, 1, 1}, {}, "Cannot create a 3D iterator with float4 elements.\n"},
      {vireo::ElemFloat2, 2, {2, -3}, {0, 0, 1, 1},
       "Invalid iterator extent -3 in dimension 1.\nThe extent must be greater than 0."},
      {vireo::ElemFloat, 1, {0}, {0, 1},
       "Invalid iterator extent 0 in dimension 0.\nThe extent must be greater than 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(make(c.type, c.rank, c.extents, c.range), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kPrefix + c.message);
    EXPECT_TRUE(context_->calls.empty());
  }
}

TEST_F(GPUIteratorTest, RuntimeReadsUnsignedExtentsAsSigned) {
  const unsigned extents[] = {3000000000u};
  const float range[] = {0, 1};
  EXPECT_FATAL_AFTER(runtime_.newIter(vireo::ElemFloat, 1, extents, range),
                     std::string(kPrefix) +
                         "Invalid iterator extent -1294967296 in dimension 0.\n"
                         "The extent must be greater than 0.",
                     "gpuruntime", "Unable to allocate an iterator, exiting.");
}

TEST_F(GPUIteratorTest, ReportsItsShapeAsAOneFieldStream) {
  auto it = make(vireo::ElemFloat2, 2, {2, 4}, {0, 0, 4, 2});
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->getDimension(), 2u);
  EXPECT_EQ(it->getElementCount(), 8u);
  EXPECT_EQ(std::vector<unsigned>(it->getFullExtents(), it->getFullExtents() + 2),
            (std::vector<unsigned>{2, 4}));
  EXPECT_EQ(std::vector<int>(it->getDomainMin(), it->getDomainMin() + 2),
            (std::vector<int>{0, 0}));
  EXPECT_EQ(std::vector<int>(it->getDomainMax(), it->getDomainMax() + 2),
            (std::vector<int>{2, 4}));
  EXPECT_EQ(it->getFieldCount(), 1u);
  EXPECT_EQ(it->getFieldType(0), vireo::ElemFloat2);
  EXPECT_EQ(it->getElementSize(), 8u);
  EXPECT_FALSE(it->isHostStream());
  EXPECT_EQ(it->getFieldRenderData(0), nullptr);
  EXPECT_EQ(it->getRefCount(), 1u);
}

TEST_F(GPUIteratorTest, HostCopyRunsFromStartTowardsEnd) {
  // No offset is added (the values match what a kernel interpolates), and
  // the end value itself is never reached.
  EXPECT_EQ(hostValues(make(vireo::ElemFloat, 1, {4}, {0, 1}).get()),
            (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
  // Every component of a 1-D iterator runs along the one dimension.
  EXPECT_EQ(hostValues(make(vireo::ElemFloat3, 1, {2}, {0, 10, 4, 2, 14, 8}).get()),
            (std::vector<float>{0, 10, 4, 1, 12, 6}));
  // 2-D: x along the fastest dimension, y along the rows.
  EXPECT_EQ(hostValues(make(vireo::ElemFloat2, 2, {2, 4}, {0, 0, 4, 2}).get()),
            (std::vector<float>{0, 0, 1, 0, 2, 0, 3, 0, 0, 1, 1, 1, 2, 1, 3, 1}));
}

TEST_F(GPUIteratorTest, HostCopyIsComputedOnce) {
  auto it = make(vireo::ElemFloat, 1, {4}, {0, 1});
  float* first = static_cast<float*>(it->beginHostAccess(vireo::AccessRead));
  it->endHostAccess(vireo::AccessRead);
  first[1] = 42;  // a recomputation would restore 0.25
  EXPECT_EQ(it->beginHostAccess(vireo::AccessRead), first);
  EXPECT_EQ(first[1], 42);
}

TEST_F(GPUIteratorTest, AsksTheContextForAnInterpolantAtCreation) {
  make(vireo::ElemFloat2, 1, {8}, {1, 2, 3, 4});
  make(vireo::ElemFloat2, 2, {2, 4}, {0, 0, 4, 2});
  make(vireo::ElemFloat3, 3, {2, 2, 2}, {0, 0, 0, 1, 1, 1});
  EXPECT_EQ(context_->calls,
            (std::vector<std::string>{"getIteratorInterpolant1D((1, 2, 0, 0), (3, 4, 0, 0), 8)",
                                      "getIteratorInterpolant2D((0, 0), (4, 2), 4x2)"}));
}

TEST_F(GPUIteratorTest, InterpolantIsForTheIteratorsOwnExtents) {
  auto line = make(vireo::ElemFloat4, 1, {8}, {1, 2, 3, 4, 5, 6, 7, 8});
  auto plane = make(vireo::ElemFloat2, 2, {2, 4}, {0, 0, 4, 2});
  // The double's interpolants from start s to end e.
  const std::string lineText = "I[(1, 2, 3, 4), (9, 10, 11, 12), (1, 2, 3, 4)]";
  const std::string planeText = format(
      testing_support::interpolantFrom(vireo::float4(0, 0, 0, 1), vireo::float4(4, 2, 0, 1)));
  context_->clearRecords();
  vireo::GPUInterpolant out;

  // An output of the iterator's own size gets the stored interpolant.
  line->getInterpolant(8, 1, &out);
  EXPECT_EQ(format(out), lineText);
  plane->getInterpolant(4, 2, &out);
  EXPECT_EQ(format(out), planeText);
  EXPECT_TRUE(context_->calls.empty());

  // Any other size asks the context again, still for the iterator's extents.
  line->getInterpolant(16, 1, &out);
  EXPECT_EQ(format(out), lineText);
  plane->getInterpolant(2, 4, &out);
  EXPECT_EQ(format(out), planeText);
  plane->getInterpolant(4, 3, &out);
  EXPECT_EQ(context_->calls,
            (std::vector<std::string>{
                "getIteratorInterpolant1D((1, 2, 3, 4), (5, 6, 7, 8), 8)",
                "getIteratorInterpolant2D((0, 0), (4, 2), 4x2)",
                "getIteratorInterpolant2D((0, 0), (4, 2), 4x2)"}));
}

TEST_F(GPUIteratorTest, ValueConstantsDescribeTheRun) {
  struct Case {
    int type;
    unsigned rank;
    std::vector<int> extents;
    std::vector<float> range;
    std::string origin, linearStep, indexStep;
  };
  const Case cases[] = {
      // Rank 1: every component steps along the one extent.
      {vireo::ElemFloat4, 1, {4}, {0, 1, 2, 3, 4, 9, 2, -1},
       "(0, 1, 2, 3)", "(1, 2, 0, -1)", "(0, 0, 0, 0)"},
      {vireo::ElemFloat, 1, {4}, {2, 0}, "(2, 0, 0, 0)", "(-0.5, 0, 0, 0)", "(0, 0, 0, 0)"},
      // Higher ranks: component c steps along dimension rank - 1 - c.
      {vireo::ElemFloat2, 2, {2, 4}, {0, 0, 4, 2}, "(0, 0, 0, 0)", "(0, 0, 0, 0)",
       "(1, 1, 0, 0)"},
      {vireo::ElemFloat3, 3, {2, 4, 8}, {1, 2, 3, 5, 6, 13}, "(1, 2, 3, 0)", "(0, 0, 0, 0)",
       "(0.5, 1, 5, 0)"},
      {vireo::ElemFloat4, 4, {1, 2, 4, 8}, {0, 0, 0, 0, 8, 8, 8, 8}, "(0, 0, 0, 0)",
       "(0, 0, 0, 0)", "(1, 2, 4, 8)"},
  };
  for (const Case& c : cases) {
    auto it = make(c.type, c.rank, c.extents, c.range);
    ASSERT_NE(it, nullptr);
    SCOPED_TRACE("rank " + std::to_string(c.rank));
    EXPECT_EQ(format(it->getValueOrigin()), c.origin);
    EXPECT_EQ(format(it->getLinearValueStep()), c.linearStep);
    EXPECT_EQ(format(it->getIndexValueStep()), c.indexStep);
  }
}

TEST_F(GPUIteratorTest, HostCannotReadRanksAboveTwo) {
  auto cube = make(vireo::ElemFloat3, 3, {2, 2, 2}, {0, 0, 0, 1, 1, 1});
  auto four = make(vireo::ElemFloat4, 4, {1, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1});
  ASSERT_NE(cube, nullptr);
  ASSERT_NE(four, nullptr);
  EXPECT_FATAL(cube->beginHostAccess(vireo::AccessRead), "gpuiterator", "Should be unreachable");
  EXPECT_FATAL(four->beginHostAccess(vireo::AccessRead), "gpuiterator", "Should be unreachable");
}

TEST_F(GPUIteratorTest, HostWritesAreFatal) {
  const std::string message =
      "Attempted to write to an iterator.\nIterators are strictly read-only.";
  auto it = make(vireo::ElemFloat, 1, {4}, {0, 1});
  EXPECT_FATAL(it->beginHostAccess(vireo::AccessWrite), "gpuiterator", message);
  it->beginHostAccess(vireo::AccessRead);
  it->endHostAccess(vireo::AccessRead);
  EXPECT_FATAL(it->beginHostAccess(vireo::AccessRead | vireo::AccessWrite), "gpuiterator",
               message);
}

}  // namespace
