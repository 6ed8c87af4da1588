// CPU streams, domain views and shadows.
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/cpustream.h"
#include "tests/support/testing.h"
#include "vireo/vxr.h"

namespace {

using vireo::CPUStream;
using vireo::int2;

// Both lists hold a single field type, so they go with a field count of 1 in the constructor calls
// below.
const int kFloat[] = {vireo::ElemFloat};
const int kFloat4[] = {vireo::ElemFloat4};

// A 2-D float stream whose element (r, c) holds r * 10 + c.
std::unique_ptr<CPUStream, void (*)(CPUStream*)> numbered(unsigned rows, unsigned cols) {
  // Extents run slowest first, so rows come before columns, matching the r * cols + c index used
  // to fill the values.
  const unsigned extents[] = {rows, cols};
  auto* s = new CPUStream(1, kFloat, 2, extents);
  std::vector<float> values(rows * cols);
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols; ++c) values[r * cols + c] = static_cast<float>(r * 10 + c);
  s->writeFromHost(values.data());
  // Streams are given up through release(), so the pointer carries that call as its deleter and
  // the stream is let go however the test's scope ends.
  return {s, [](CPUStream* p) { p->release(); }};
}

// `count` is in floats, not elements, and must cover the whole domain of `s`, since readToHost is
// told no size. The -1 fill makes floats that the transfer leaves unwritten show up in the tests,
// whose expected values hold no -1.
std::vector<float> readAll(vireo::Stream* s, std::size_t count) {
  std::vector<float> out(count, -1.0f);
  s->readToHost(out.data());
  return out;
}

TEST(CPUStream, SizesOfA512x512FloatStream) {
  const unsigned extents[] = {512, 512};
  CPUStream* s = new CPUStream(1, kFloat, 2, extents);
  // 512 * 512 = 262144 elements of 4 bytes each give 1048576 bytes.
  EXPECT_EQ(s->getByteSize(), 1048576u);
  EXPECT_EQ(s->getElementCount(), 262144u);
  EXPECT_EQ(s->getElementSize(), 4u);
  EXPECT_EQ(s->getDomainMin()[0], 0);
  EXPECT_EQ(s->getDomainMin()[1], 0);
  // The domain's upper bound is exclusive: 512, not the last index 511.
  EXPECT_EQ(s->getDomainMax()[0], 512);
  EXPECT_EQ(s->getDomainMax()[1], 512);
  EXPECT_TRUE(s->isHostStream());
  EXPECT_EQ(s->getFieldRenderData(0), nullptr);
  s->release();
}

TEST(CPUStream, WriteThenReadReturnsTheSameBytes) {
  for (unsigned dims = 1; dims <= 4; ++dims) {
    const unsigned extents[] = {3, 5, 2, 7};
    // Takes the last `dims` entries of the array: {7} for one dimension, {2, 7} for two, up to {3,
    // 5, 2, 7} with 210 elements and so 840 floats.
    const unsigned* e = extents + (4 - dims);
    CPUStream* s = new CPUStream(1, kFloat4, dims, e);
    const std::size_t floats = s->getElementCount() * 4;
    std::vector<float> in(floats);
    // Counting up from 0.5 gives each float its own value, so a swapped or shifted element cannot
    // go unnoticed.
    std::iota(in.begin(), in.end(), 0.5f);
    s->writeFromHost(in.data());
    EXPECT_EQ(readAll(s, floats), in) << dims << " dimensions";
    // The host pointer must show the data in the same order as the transfers, with no padding
    // between elements.
    EXPECT_EQ(std::memcmp(s->beginHostAccess(vireo::AccessRead), in.data(), floats * 4), 0);
    s->release();
  }
}

TEST(CPUStream, DomainViewOfA4x4Stream) {
  auto s = numbered(4, 4);
  // int2 takes x first while getDomainMin and getDomainMax answer slowest first, so the start (1,
  // 2) comes back as {2, 1}. The view spans rows 2 to 3 and columns 1 to 2, hence 21, 22, 31, 32.
  vireo::Stream* v = s->domain(int2(1, 2), int2(3, 4));
  EXPECT_EQ(v->getDomainMin()[0], 2);
  EXPECT_EQ(v->getDomainMin()[1], 1);
  EXPECT_EQ(v->getDomainMax()[0], 4);
  EXPECT_EQ(v->getDomainMax()[1], 3);
  EXPECT_EQ(v->getFullExtents(), s->getFullExtents());  // shared
  EXPECT_EQ(readAll(v, 4), (std::vector<float>{21, 22, 31, 32}));

  // Writing through the view changes only the parent's elements inside it.
  const float ones[] = {-1, -2, -3, -4};
  // The host side is packed to the view's own size: -1 and -2 go to row 2, columns 1 and 2, and -3
  // and -4 go to row 3.
  v->writeFromHost(ones);
  const std::vector<float> parent = readAll(s.get(), 16);
  EXPECT_EQ(parent[2 * 4 + 1], -1);
  EXPECT_EQ(parent[3 * 4 + 2], -4);
  // Element (2, 3) lies just right of the view, where a write that ignored the view's row width
  // would land.
  EXPECT_EQ(parent[2 * 4 + 3], 23);
  v->release();
}

TEST(CPUStream, ViewOfAViewAddsTheOffsetsAgain) {
  auto s = numbered(6, 6);
  vireo::Stream* v = s->domain(int2(1, 1), int2(5, 5));
  // Both corners are relative to the outer view, which starts at column 1, row 1. The start (1, 2)
  // becomes column 2, row 3 and the end (3, 3) becomes column 4, row 4, leaving one row of two
  // elements.
  vireo::Stream* w = v->domain(int2(1, 2), int2(3, 3));
  EXPECT_EQ(w->getDomainMin()[0], 3);
  EXPECT_EQ(w->getDomainMin()[1], 2);
  EXPECT_EQ(w->getDomainMax()[0], 4);
  EXPECT_EQ(w->getDomainMax()[1], 4);
  EXPECT_EQ(readAll(w, 2), (std::vector<float>{32, 33}));
  // The index is slowest first and relative to the view: row 3 + 0 and column 2 + 1 hold 33.
  const unsigned index[] = {0, 1};
  float value = 0;
  w->readElement(&value, index);
  EXPECT_EQ(value, 33);
  w->release();
  v->release();
}

TEST(CPUStream, OneDimensionalView) {
  const unsigned extents[] = {10};
  CPUStream* s = new CPUStream(1, kFloat, 1, extents);
  std::vector<float> in(10);
  std::iota(in.begin(), in.end(), 0.0f);
  s->writeFromHost(in.data());
  vireo::Stream* v = s->domain(2, 5);
  EXPECT_EQ(readAll(v, 3), (std::vector<float>{2, 3, 4}));
  v->release();
  s->release();
}

TEST(CPUStream, ScaledElementAddress) {
  const unsigned extents[] = {4};
  CPUStream* s = new CPUStream(1, kFloat, 1, extents);
  char* data = static_cast<char*>(s->beginHostAccess(vireo::AccessRead));
  const unsigned position[] = {3};
  const unsigned outExtents[] = {8};
  // Position 3 of an output of 8 maps onto 3 * 4 / 8 = 1.5 in a stream of 4, rounded down to
  // element 1. Both address functions have to agree on it.
  EXPECT_EQ(s->scaledElementAddress(position, outExtents, 1), data + 1 * 4);
  EXPECT_EQ(s->scaledAddress(position, outExtents, 1), data + 1 * 4);
  const unsigned same[] = {4};
  // With equal extents the scaling cancels out, 3 * 4 / 4 = 3, and the position is used as it is.
  EXPECT_EQ(s->scaledElementAddress(position, same, 1), data + 3 * 4);
  EXPECT_EQ(s->scaledAddress(position, same, 1), data + 3 * 4);
  s->release();

  // A 2-D stream read by a 1-D output uses only the slowest dimension.
  auto t = numbered(4, 4);
  char* tdata = static_cast<char*>(t->beginHostAccess(vireo::AccessRead));
  const unsigned p2[] = {2};
  const unsigned out2[] = {4};
  // Position 2 of 4 selects row 2, and the column, which the output lacks, is 0: element 2 * 4 + 0
  // = 8, at 4 bytes each.
  EXPECT_EQ(t->scaledElementAddress(p2, out2, 1), tdata + 8 * 4);
  EXPECT_EQ(t->scaledAddress(p2, out2, 1), tdata + 8 * 4);
}

TEST(CPUStream, DomainRequiresMatchingDimensions) {
  auto s = numbered(4, 4);
  EXPECT_GUARDED_DEATH(s->domain(0, 1), "cpustream", "dims == 1",
                       "1-D domain of a stream that is not 1-D");
  EXPECT_GUARDED_DEATH(s->domain(vireo::int3(0, 0, 0), vireo::int3(1, 1, 1)), "cpustream",
                       "dims == 3", "3-D domain of a stream that is not 3-D");
  EXPECT_GUARDED_DEATH(s->domain(vireo::int4(0, 0, 0, 0), vireo::int4(1, 1, 1, 1)),
                       "cpustream", "dims == 4", "4-D domain of a stream that is not 4-D");
}

// Views are made unchecked; moving data through one that reaches outside the
// stream ends the process in both builds instead of touching other memory.
TEST(CPUStream, TransfersThroughViewsOutsideTheDataAreReported) {
  auto s = numbered(4, 4);
  const char* message = "transfer through a stream domain that lies outside the stream's data";
  std::vector<float> buffer(64);
  struct Case {
    int2 start, end;
  };
  // Each case breaks one rule on the 4x4 stream: an end column of 6, a start column of -1, an end
  // row of 5, and a start column 3 that comes after the end column 1 although both lie inside the
  // stream.
  for (const Case& c : {Case{int2(2, 0), int2(6, 2)}, Case{int2(-1, 0), int2(2, 2)},
                        Case{int2(0, 3), int2(2, 5)}, Case{int2(3, 0), int2(1, 2)}}) {
    vireo::Stream* v = s->domain(c.start, c.end);
    EXPECT_ERROR_DEATH(v->readToHost(buffer.data()), "cpustream", message);
    EXPECT_ERROR_DEATH(v->writeFromHost(buffer.data()), "cpustream", message);
    v->release();
  }
  // An empty view at the edge moves nothing and is fine.
  vireo::Stream* empty = s->domain(int2(4, 0), int2(4, 4));
  // Start and end column are both 4, so the width is 0 even though the view has four rows.
  empty->readToHost(buffer.data());
  empty->release();
}

TEST(CPUStream, ReadElementOutsideTheDataIsReported) {
  auto s = numbered(4, 4);
  vireo::Stream* v = s->domain(int2(2, 2), int2(4, 4));
  // The index counts from the view's start, so row 2 + 2 = 4 is one past the stream's last row.
  const unsigned index[] = {2, 0};  // row 4
  float value;
  EXPECT_ERROR_DEATH(v->readElement(&value, index), "vxr",
                     "element index lies outside the stream's data");
  v->release();
}

TEST(CPUStream, StreamWithoutFieldsIsReportedAndHarmless) {
  const unsigned extents[] = {3};
  // The constructor itself prints the message, so the capture has to begin before the stream is
  // made.
  testing::internal::CaptureStderr();
  CPUStream* s = new CPUStream(0, nullptr, 1, extents);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failure to produce stream: 0 types.\n");
  EXPECT_EQ(s->beginHostAccess(vireo::AccessRead), nullptr);
  EXPECT_EQ(s->getByteSize(), 0u);
  char buffer[4];
  // With no data behind the stream, both transfers have nothing to copy and need only return.
  s->readToHost(buffer);
  s->writeFromHost(buffer);
  s->release();
}

// Data that cannot be allocated ends the process with the runtime's error,
// never with an uncaught exception.
TEST(CPUStream, DataThatCannotBeAllocatedIsReported) {
  using testing_support::kHugeExtent;
  // Built outside the death statement, so that this list's own memory is obtained before
  // capAddressSpace() runs.
  const std::vector<int> types(testing_support::kHugeFieldCount, vireo::ElemFloat4);
  const unsigned extents[] = {kHugeExtent, kHugeExtent};
  EXPECT_ERROR_DEATH(
      {
        testing_support::capAddressSpace();
        new CPUStream(static_cast<unsigned>(types.size()), types.data(), 2, extents);
      },
      "cpustream", "Unable to allocate the stream's data");
}

// A stream of another kind, seen through a shadow.
class HostArrayStream : public vireo::Stream {
 public:
  explicit HostArrayStream(std::vector<float> data) : data_(std::move(data)) {
    // Sizes are read from data_, because the parameter has already been moved from.
    extents_[0] = static_cast<unsigned>(data_.size());
    max_[0] = static_cast<int>(data_.size());
  }
  void* beginHostAccess(unsigned flags) override {
    begins.push_back(flags);
    return data_.data();
  }
  void endHostAccess(unsigned flags) override { ends.push_back(flags); }
  const unsigned* getFullExtents() const override { return extents_; }
  unsigned getDimension() const override { return 1; }
  const int* getDomainMin() const override { return min_; }
  const int* getDomainMax() const override { return max_; }
  unsigned getFieldCount() const override { return 1; }
  int getFieldType(unsigned) const override { return vireo::ElemFloat; }
  // Both transfers do nothing, so values read through a shadow can only have come from the pointer
  // that beginHostAccess returns.
  void writeFromHost(const void*) override {}
  void readToHost(void*) override {}
  // The flags of each call in order; comparing a whole vector checks the number of calls as well
  // as their flags.
  std::vector<unsigned> begins, ends;

 private:
  std::vector<float> data_;
  unsigned extents_[1];
  int min_[1] = {0};
  int max_[1];
};

TEST(CPUStreamShadow, HoldsTheHostAccessForItsLifetime) {
  // Lives on the stack and must outlast the shadow, whose release calls endHostAccess on it.
  HostArrayStream other({1, 2, 3});
  auto* shadow = new vireo::CPUStreamShadow(&other, vireo::AccessWrite);
  EXPECT_EQ(other.begins, std::vector<unsigned>{vireo::AccessWrite});
  // The access stays open while the shadow exists; its end is recorded only after release(), with
  // the flags it began with.
  EXPECT_TRUE(other.ends.empty());
  EXPECT_EQ(shadow->getElementCount(), 3u);
  EXPECT_EQ(shadow->getByteSize(), 12u);
  EXPECT_EQ(readAll(shadow, 3), (std::vector<float>{1, 2, 3}));
  shadow->release();
  EXPECT_EQ(other.ends, std::vector<unsigned>{vireo::AccessWrite});
}

}  // namespace
