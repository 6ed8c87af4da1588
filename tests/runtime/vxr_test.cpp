// Handles, the stream interface's base bodies and the creation calls.
#include <cstring>

#include <gtest/gtest.h>

#include "runtime/cpu/cpustream.h"
#include "tests/support/testing.h"
#include "vireo/vxr.h"

namespace {

using vireo::StreamHandle;

// A type list names one field per entry and ends with -1, so this one describes elements of a
// single float.
const int kFloat[] = {vireo::ElemFloat, -1};
const int kFloat4[] = {vireo::ElemFloat4, -1};

// A stream that counts its destructions and answers the shape it is given.
class CountingStream : public vireo::Stream {
 public:
  // An empty domainMin means a domain that starts at zero. The domain maximum is the full extent,
  // so extents {4, 8} with minimum {1, 2} give rows 1 to 3 and columns 2 to 7. The body reads the
  // members because the parameters have been moved from.
  CountingStream(int* destroyed, std::vector<unsigned> extents, std::vector<int> types,
                 std::vector<int> domainMin = {})
      : destroyed_(destroyed), extents_(std::move(extents)), types_(std::move(types)) {
    domainMin_ = domainMin.empty() ? std::vector<int>(extents_.size(), 0) : domainMin;
    for (unsigned e : extents_) domainMax_.push_back(static_cast<int>(e));
  }
  // The counter belongs to the test and must outlive the stream, so each test declares it before
  // the stream or handle.
  ~CountingStream() override { ++*destroyed_; }
  // There is no data behind this stream. Tests that need addresses pass their own base pointer.
  void* beginHostAccess(unsigned) override { return nullptr; }
  void endHostAccess(unsigned) override {}
  const unsigned* getFullExtents() const override { return extents_.data(); }
  unsigned getDimension() const override { return static_cast<unsigned>(extents_.size()); }
  const int* getDomainMin() const override { return domainMin_.data(); }
  const int* getDomainMax() const override { return domainMax_.data(); }
  unsigned getFieldCount() const override { return static_cast<unsigned>(types_.size()); }
  int getFieldType(unsigned i) const override { return types_[i]; }
  void writeFromHost(const void*) override {}
  void readToHost(void*) override {}

 private:
  int* destroyed_;
  std::vector<unsigned> extents_;
  std::vector<int> types_;
  std::vector<int> domainMin_, domainMax_;
};

TEST(StreamHandle, CopiesShareOneStreamDestroyedOnce) {
  int destroyed = 0;
  {
    // adopt takes over the reference a new stream is born with, which is why the count is 1 and
    // not 2.
    StreamHandle a = StreamHandle::adopt(new CountingStream(&destroyed, {2}, {1}));
    EXPECT_EQ(a.get()->getRefCount(), 1u);
    {
      StreamHandle b(a);
      EXPECT_EQ(a.get(), b.get());
      EXPECT_EQ(a.get()->getRefCount(), 2u);
    }
    EXPECT_EQ(a.get()->getRefCount(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(StreamHandle, SelfAssignmentKeepsTheStream) {
  int destroyed = 0;
  StreamHandle a = StreamHandle::adopt(new CountingStream(&destroyed, {2}, {1}));
  StreamHandle& alias = a;
  // The count is 1 here, so an assignment that released the old stream before taking the new
  // reference would destroy the very stream it is about to keep.
  a = alias;
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(a.get()->getRefCount(), 1u);
}

TEST(StreamHandle, AssignmentReleasesTheOldStream) {
  int destroyedA = 0, destroyedB = 0;
  StreamHandle a = StreamHandle::adopt(new CountingStream(&destroyedA, {2}, {1}));
  StreamHandle b = StreamHandle::adopt(new CountingStream(&destroyedB, {2}, {1}));
  // The first stream loses its only reference and goes at once, while the second is now held by
  // both handles.
  a = b;
  EXPECT_EQ(destroyedA, 1);
  EXPECT_EQ(destroyedB, 0);
  EXPECT_EQ(b.get()->getRefCount(), 2u);
  // Assigning an empty handle only gives up a's share, so b's stream drops from 2 references to 1.
  a = StreamHandle();
  EXPECT_EQ(b.get()->getRefCount(), 1u);
}

TEST(StreamInterface, ElementSizeSumsTheFields) {
  int destroyed = 0;
  CountingStream s(&destroyed, {3}, {vireo::ElemFloat, vireo::ElemFloat2});
  // One float plus two floats is three components of 4 bytes each.
  EXPECT_EQ(s.getElementSize(), 12u);
  EXPECT_EQ(s.getFieldCount(), 2u);
}

TEST(StreamInterface, ElementAddressAddsTheDomainMinimum) {
  int destroyed = 0;
  CountingStream s(&destroyed, {4, 8}, {vireo::ElemFloat}, {1, 2});
  char base[4 * 8 * 4];
  const unsigned index[] = {0, 0};
  // Indices count from the domain minimum {1, 2}, so {0, 0} is row 1, column 2: 1 * 8 + 2 = 10
  // elements into the data.
  EXPECT_EQ(s.elementAddress(base, index), base + 10 * 4);
  const unsigned last[] = {2, 5};
  // Row 2 + 1 and column 5 + 2 give element 31, the last of the 32.
  EXPECT_EQ(s.elementAddress(base, last), base + (3 * 8 + 7) * 4);
  // The count covers the full extents, 4 * 8, and not the 3 * 6 elements of the domain.
  EXPECT_EQ(s.getElementCount(), 32u);
}

TEST(StreamInterface, ElementOutsideTheDataIsReported) {
  int destroyed = 0;
  CountingStream s(&destroyed, {4, 8}, {vireo::ElemFloat}, {1, 2});
  char base[4 * 8 * 4];
  // Row 1, column 8 would be element 16, still within the 32 elements of the block, so only a
  // check of each dimension can catch it.
  const unsigned pastRow[] = {0, 6};  // column 8 of an 8-wide stream
  EXPECT_ERROR_DEATH(s.elementAddress(base, pastRow), "vxr",
                     "element index lies outside the stream's data");
  const unsigned pastEnd[] = {3, 0};  // row 4 of 4
  EXPECT_ERROR_DEATH(s.elementAddress(base, pastEnd), "vxr",
                     "element index lies outside the stream's data");
}

TEST(StreamInterface, BaseBodiesFailTheirPreconditions) {
  int destroyed = 0;
  CountingStream zeroDims(&destroyed, {}, {vireo::ElemFloat});
  char base[4];
  const unsigned index[] = {0};
  EXPECT_GUARDED_DEATH(zeroDims.elementAddress(base, index), "vxr", "dim>0",
                       "element address of a stream without dimensions");
#ifdef VXR_CHECKED
  // The constructor stores type 5 unchecked; the failure comes when getElementSize adds up the
  // fields.
  CountingStream badType(&destroyed, {2}, {5});
  EXPECT_PRECONDITION_DEATH(badType.getElementSize(), "vxr",
                            "false && \"invalid stream element type\"");
  // CountingStream does not override scaledElementAddress or domain, so these calls reach the
  // interface's base bodies.
  EXPECT_PRECONDITION_DEATH(badType.scaledElementAddress(index, index, 1), "vxr", "0");
  EXPECT_PRECONDITION_DEATH(badType.domain(0, 1), "vxr", "0");
  EXPECT_PRECONDITION_DEATH(badType.domain(vireo::int2(0, 0), vireo::int2(1, 1)), "vxr", "0");
#endif
}

TEST(MakeStream, CollectsTypesAndExtentsUpToTheTerminator) {
  StreamHandle s;
  // The extents come slowest first and end at -1, giving 2 rows of 3 elements.
  vireo::makeStream(s, kFloat4, 2, 3, -1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s.get()->getElementSize(), 16u);
  EXPECT_EQ(s.get()->getElementCount(), 6u);
  EXPECT_EQ(s.get()->getDimension(), 2u);
  EXPECT_EQ(s.get()->getFullExtents()[0], 2u);
  EXPECT_EQ(s.get()->getFullExtents()[1], 3u);
  EXPECT_EQ(s.get()->getRefCount(), 1u);

  const int twoFields[] = {vireo::ElemFloat, vireo::ElemFloat2, -1};
  StreamHandle t;
  // The 99 stands after the terminator and must not count as an extent, so the stream has one
  // dimension.
  vireo::makeStream(t, twoFields, 5, -1, 99);
  EXPECT_EQ(t.get()->getElementSize(), 12u);
  EXPECT_EQ(t.get()->getFieldCount(), 2u);
  EXPECT_EQ(t.get()->getDimension(), 1u);
}

TEST(MakeStream, ArrayFormMatchesTheVariadicForm) {
  const unsigned extents[] = {4, 5, 6};
  // This form is told the dimension count, so the extent array needs no -1; the type list still
  // has one.
  StreamHandle s(extents, 3, kFloat);
  EXPECT_EQ(s.get()->getElementCount(), 120u);
  EXPECT_EQ(s.get()->getDimension(), 3u);
}

TEST(MakeStream, BadExtentListsAreReported) {
  StreamHandle s;
  EXPECT_ERROR_DEATH(vireo::makeStream(s, kFloat, 4, 4), "vxr",
                     "makeStream: extent list does not end with -1");
  EXPECT_ERROR_DEATH(vireo::makeStream(s, kFloat, 4, -3, -1), "vxr",
                     "makeStream: negative stream extent");
}

TEST(MakeIter, RangesFollowTheExtents) {
  vireo::IterHandle it;
  // The -1 separates extents from range values. A float2 iterator takes 2 x 2 of them, the start
  // (0, 0) and then the end (3, 2).
  vireo::makeIter(it, vireo::ElemFloat2, 2, 3, -1, 0.0, 0.0, 3.0, 2.0);
  ASSERT_NE(it.get(), nullptr);
  EXPECT_EQ(it.get()->getDimension(), 2u);
  EXPECT_EQ(it.get()->getFieldType(0), vireo::ElemFloat2);
  vireo::IterHandle copy = it;
  EXPECT_EQ(it.get()->getRefCount(), 2u);

  // A float iterator needs two range values, and only one follows the -1.
  EXPECT_ERROR_DEATH(vireo::makeIter(it, vireo::ElemFloat, 4, -1, 0.0), "vxr",
                     "makeIter: expected 2 x type range values");
  EXPECT_ERROR_DEATH(vireo::makeIter(it, vireo::ElemFloat, 4, 0.0, 1.0), "vxr",
                     "makeIter: extent list does not end with -1");
}

TEST(StreamHandle, FromAnIteratorCopiesItsValues) {
  vireo::IterHandle it;
  vireo::makeIter(it, vireo::ElemFloat, 4, -1, 0.0, 1.0);
  StreamHandle s(it);
  EXPECT_EQ(s.get()->getElementCount(), 4u);
  EXPECT_TRUE(s.get()->isHostStream());
  float values[4];
  s.readToHost(values);
  // Four elements over 0 to 1 step by 0.25, so element 2 is 0.5 plus a small offset of 1e-6. The
  // tolerance of EXPECT_FLOAT_EQ is finer than that offset, so a plain 0.5 would fail.
  EXPECT_FLOAT_EQ(values[2], 0.5f + 1e-6f);
}

TEST(Iter, FieldTypeRequiresFieldZero) {
  vireo::IterHandle it;
  // Range values may be written as integers: the six after the -1 are a start and an end of three
  // components each.
  vireo::makeIter(it, vireo::ElemFloat3, 2, -1, 0, 0, 0, 1, 1, 1);
  EXPECT_EQ(it.get()->getFieldType(0), vireo::ElemFloat3);
  EXPECT_EQ(it.get()->getFieldCount(), 1u);
#ifdef VXR_CHECKED
  EXPECT_PRECONDITION_DEATH(it.get()->getFieldType(1), "vxr", "i == 0");
#endif
}

TEST(Runtime, LaterCallsReturnTheFirstRuntimeSilently) {
  // This call may create the runtime, so it comes before the capture starts; whatever creation
  // prints is not held against the later calls.
  vireo::Runtime* first = vireo::Runtime::instance();
  testing::internal::CaptureStderr();
  // The later calls ask for other back ends, by name or by number, and must still get the existing
  // runtime without a word on standard error.
  EXPECT_EQ(vireo::Runtime::instance("dx9", nullptr), first);
  EXPECT_EQ(vireo::initializeRuntime("ogl", nullptr), first);
  EXPECT_EQ(vireo::initializeRuntime(7), first);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
