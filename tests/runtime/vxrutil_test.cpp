// Stream utilities: printing, element reads, indexed copies, infinity.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testing.h"
#include "vireo/vxr.h"

namespace {

using vireo::StreamHandle;

const int kFloat[] = {vireo::ElemFloat, -1};
const int kFloat2[] = {vireo::ElemFloat2, -1};
const int kFloat4[] = {vireo::ElemFloat4, -1};
// A list with nothing before its terminator describes a stream without fields.
const int kNoFields[] = {-1};
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A CPU stream of one or two extents (slowest first) holding `values`.
StreamHandle stream(const int* types, std::vector<int> extents, std::vector<float> values = {}) {
  // The runtime must be chosen before the first stream is made, as later calls return whatever
  // runtime exists.
  vireo::Runtime::instance("cpu");
  StreamHandle h;
  if (extents.size() == 1) {
    // The helper handles one or two extents; the other branch reads exactly two.
    vireo::makeStream(h, types, extents[0], -1);
  } else {
    vireo::makeStream(h, types, extents[0], extents[1], -1);
  }
  // Without values nothing is written, so callers leave them out only where the old contents do
  // not matter.
  if (!values.empty()) {
    // writeFromHost gets a bare pointer and no length, so the values must fill the whole stream.
    // Both sides are in bytes: six floats are 24, as are three float2 elements.
    EXPECT_EQ(values.size() * 4, h.get()->getElementSize() * std::size_t{h.get()->getElementCount()});
    h.writeFromHost(values.data());
  }
  return h;
}

std::vector<float> contents(const StreamHandle& h) {
  // The size is counted in floats: three float2 elements take 8 / 4 * 3 = 6.
  std::vector<float> out(h.get()->getElementSize() / 4 * h.get()->getElementCount());
  h.readToHost(out.data());
  return out;
}

std::string printed(vireo::StreamInterface* s) {
  testing::internal::CaptureStdout();
  vireo::printStream(s);
  return testing::internal::GetCapturedStdout();
}

// A 1-D stream of another kind over a host array; it records its host
// accesses in a shared log.
class RecordingStream : public vireo::Stream {
 public:
  // The type code doubles as the number of floats in an element, so four floats of type 2 make an
  // extent of 2. The sizes come from data_, since the parameter has been moved from.
  RecordingStream(std::string name, std::vector<std::string>* log, int type,
                  std::vector<float> data)
      : name_(std::move(name)), log_(log), type_(type), data_(std::move(data)) {
    extent_ = static_cast<unsigned>(data_.size()) / static_cast<unsigned>(type);
    max_ = static_cast<int>(extent_);
  }
  void* beginHostAccess(unsigned flags) override {
    // The log may be null, as it is for AnnouncingStream. The flags go in as a number: the tests
    // below expect 1 for reading, 2 for writing and 3 for both.
    if (log_ != nullptr) log_->push_back("begin " + name_ + " " + std::to_string(flags));
    return data_.data();
  }
  void endHostAccess(unsigned flags) override {
    if (log_ != nullptr) log_->push_back("end " + name_ + " " + std::to_string(flags));
  }
  // The shape queries hand out pointers to members, which stay valid as long as the stream lives.
  const unsigned* getFullExtents() const override { return &extent_; }
  unsigned getDimension() const override { return 1; }
  const int* getDomainMin() const override { return &min_; }
  const int* getDomainMax() const override { return &max_; }
  unsigned getFieldCount() const override { return 1; }
  int getFieldType(unsigned) const override { return type_; }
  void writeFromHost(const void*) override {}
  void readToHost(void*) override {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  int type_;
  std::vector<float> data_;
  unsigned extent_;
  int min_ = 0;
  int max_;
};

// Writes its name on standard error when it is destroyed.
class AnnouncingStream : public RecordingStream {
 public:
  explicit AnnouncingStream(std::string name)
      : RecordingStream(std::move(name), nullptr, vireo::ElemFloat, {0}) {}
  // The base class part is destroyed after this body runs, so the name can still be read here.
  ~AnnouncingStream() override { std::fprintf(stderr, "released %s\n", name().c_str()); }
};

// Element functions on float elements.
void assign(void* a, void* b) { std::memcpy(b, a, sizeof(float)); }
// In a plain copy a is the source element and b the destination element. This function depends on
// what the destination held before, which shows that indexedCopy passes the real old value.
void accumulate(void* a, void* b) { *static_cast<float*>(b) += *static_cast<float*>(a); }
void keep(void*, void*) {}
// With updateSource both arguments are copies of the source element. This function changes the
// first, addHundredToSecond the second, and the one that differs becomes the new source value.
void incrementFirst(void* a, void*) { *static_cast<float*>(a) += 1; }
void addHundredToSecond(void*, void* b) { *static_cast<float*>(b) += 100; }
void changeBoth(void* a, void* b) {
  *static_cast<float*>(a) = -1;
  *static_cast<float*>(b) = -2;
}

// ---------------------------------------------------------------------------
// printStream

TEST(PrintStream, FloatValues) {
  struct Case {
    std::vector<float> values;
    const char* expected;
  };
  // Numbers print with two decimals and a space after each. The case -1e-7 prints as 0.00 without
  // a sign, while -0.004 keeps its sign as -0.00, so only values very close to zero are flattened
  // to plain zero.
  const Case cases[] = {
      {{0.5f, -2.0f, 1e-7f, kNaN}, "0.50 -2.00 0.00 NaN \n"},
      {{-1e-7f, 123.456f, -0.004f}, "0.00 123.46 -0.00 \n"},
      // Infinities and the two stand-ins print without a sign.
      {{kInf, -kInf, 36893206672442392576.0f, -18446321861244485632.0f}, "inf inf inf inf \n"},
      // Only the stand-ins themselves, not their negations, are infinite.
      {{-36893206672442392576.0f, 18446321861244485632.0f},
       "-36893206672442392576.00 18446321861244485632.00 \n"},
  };
  for (const Case& c : cases) {
    // The stream has one dimension, so each case prints as a single line.
    StreamHandle s = stream(kFloat, {static_cast<int>(c.values.size())}, c.values);
    EXPECT_EQ(printed(s.get()), c.expected);
  }
}

TEST(PrintStream, VectorElementsAreBraced) {
  // Elements of several components carry braces and have no space after them, unlike single
  // floats.
  StreamHandle one = stream(kFloat4, {1}, {1, 2, 3, 4});
  EXPECT_EQ(printed(one.get()), "{1.00, 2.00, 3.00, 4.00}\n");

  StreamHandle pair = stream(kFloat2, {2}, {1, 2, kInf, 0});
  EXPECT_EQ(printed(pair.get()), "{1.00, 2.00}{inf, 0.00}\n");

  // Components of all fields of an element are printed together.
  const int mixed[] = {vireo::ElemFloat, vireo::ElemFloat2, -1};
  StreamHandle m = stream(mixed, {1}, {1, 2, 3});
  EXPECT_EQ(printed(m.get()), "{1.00, 2.00, 3.00}\n");
}

TEST(PrintStream, OneLinePerRowOfTheWholeData) {
  // The last extent varies fastest, so the first three values form row 0 and each row ends its own
  // line.
  StreamHandle s = stream(kFloat, {2, 3}, {0, 1, 2, 10, 11, 12});
  const std::string expected = "0.00 1.00 2.00 \n10.00 11.00 12.00 \n";
  EXPECT_EQ(printed(s.get()), expected);
  // A domain view prints the data block it shares, not only its domain.
  StreamHandle view = s.domain(vireo::int2(1, 0), vireo::int2(2, 1));
  // The view covers the single element 10, yet all six values are printed.
  EXPECT_EQ(printed(view.get()), expected);
}

TEST(PrintStream, ReadsAnyStreamUnderReadAccess) {
  std::vector<std::string> log;
  RecordingStream s("s", &log, vireo::ElemFloat, {1, 2});
  EXPECT_EQ(printed(&s), "1.00 2.00 \n");
  // The data is opened once, for reading, and closed once with the same flags.
  EXPECT_EQ(log, (std::vector<std::string>{"begin s 1", "end s 1"}));
}

// ---------------------------------------------------------------------------
// readElementAt

TEST(ReadElementAt, ReadsTheElementRelativeToTheDomain) {
  StreamHandle s = stream(kFloat, {2, 3}, {0, 1, 2, 10, 11, 12});
  float value = 0;
  // Indices are given slowest first: row 1, column 2.
  vireo::readElementAt(s.get(), &value, 1, 2);
  EXPECT_EQ(value, 12);
  // Domain corners are given x first, so this view covers columns 1 and 2 of both rows.
  StreamHandle view = s.domain(vireo::int2(1, 0), vireo::int2(3, 2));
  // Row 1, column 0 of the view is row 1, column 1 of the data, which holds 11.
  vireo::readElementAt(view.get(), &value, 1, 0);
  EXPECT_EQ(value, 11);

  StreamHandle v4 = stream(kFloat4, {2}, {1, 2, 3, 4, 5, 6, 7, 8});
  vireo::float4 element;
  // The destination must have room for a whole element; element 1 starts at the fifth float and
  // fills all four components.
  vireo::readElementAt(v4.get(), &element, 1);
  EXPECT_EQ(element.x, 5);
  EXPECT_EQ(element.w, 8);
}

TEST(ReadElementAt, WrongNumberOfIndicesIsReported) {
  StreamHandle s = stream(kFloat, {2, 3}, {0, 1, 2, 10, 11, 12});
  const char* message =
      "readElementAt: the number of indices differs from the stream's dimension count";
  float value[4];
  // A stream of two dimensions rejects one index, three indices and none at all.
  EXPECT_ERROR_DEATH(vireo::readElementAt(s.get(), value, 1), "vxr", message);
  EXPECT_ERROR_DEATH(vireo::readElementAt(s.get(), value, 1, 2, 0), "vxr", message);
  EXPECT_ERROR_DEATH(vireo::readElementAt(s.get(), value), "vxr", message);
}

// ---------------------------------------------------------------------------
// indexedCopy

TEST(IndexedCopy, GatherRoundsPositions) {
  StreamHandle src = stream(kFloat, {5}, {10, 20, 30, 40, 50});
  // Positions round to the nearest element with halves going up: 2.5 becomes 3, 2.49 becomes 2,
  // -0.5 becomes 0 and 4.49 becomes 4.
  StreamHandle index = stream(kFloat, {4}, {2.5f, 2.49f, -0.5f, 4.49f});
  StreamHandle dst = stream(kFloat, {4}, {1, 1, 1, 1});
  vireo::indexedCopy(dst.get(), index.get(), src.get(), accumulate, false);
  // Each destination element starts at 1 and has the chosen source element added: 1 + 40, 1 + 30,
  // 1 + 10 and 1 + 50.
  EXPECT_EQ(contents(dst), (std::vector<float>{41, 31, 11, 51}));
  EXPECT_EQ(contents(src), (std::vector<float>{10, 20, 30, 40, 50}));
}

TEST(IndexedCopy, GatherReadsPositionsXFirst) {
  // A position's first component is the column. The pair (2, 1) finds 12 in row 1, and (1.6, 0.4)
  // rounds to column 2 of row 0, which holds 2. The index has the destination's shape, and its
  // component count equals the source's dimension count.
  StreamHandle src = stream(kFloat, {2, 3}, {0, 1, 2, 10, 11, 12});
  // (column, row) pairs.
  StreamHandle index = stream(kFloat2, {2, 2}, {2, 1, 0, 0, 1.6f, 0.4f, 0, 1});
  StreamHandle dst = stream(kFloat, {2, 2}, {-1, -1, -1, -1});
  vireo::indexedCopy(dst.get(), index.get(), src.get(), assign, false);
  EXPECT_EQ(contents(dst), (std::vector<float>{12, 0, 2, 10}));
}

TEST(IndexedCopy, PositionsAndDestinationAreRelativeToTheDomains) {
  StreamHandle src = stream(kFloat, {2, 3}, {0, 1, 2, 10, 11, 12});
  StreamHandle srcView = src.domain(vireo::int2(1, 1), vireo::int2(3, 2));  // {11, 12}
  // Position (1, 0) is the view's second column, which holds 12, and (0, 0) is its first, which
  // holds 11.
  StreamHandle index = stream(kFloat2, {1, 2}, {1, 0, 0, 0});
  StreamHandle dst = stream(kFloat, {2, 3}, {0, 0, 0, 0, 0, 0});
  // The destination view is columns 0 and 1 of row 1, so 12 and 11 land there and the other four
  // elements stay 0.
  StreamHandle dstView = dst.domain(vireo::int2(0, 1), vireo::int2(2, 2));
  vireo::indexedCopy(dstView.get(), index.get(), srcView.get(), assign, false);
  EXPECT_EQ(contents(dst), (std::vector<float>{0, 0, 0, 12, 11, 0}));
}

TEST(IndexedCopy, UpdateSourceKeepsTheChangedCopy) {
  // A position that repeats must see the earlier update. In the first case position 0 comes twice:
  // the first visit copies 10 and leaves 11, the second copies 11 and leaves 12. In the second
  // case the source goes from 20 to 120 to 220.
  struct Case {
    const char* name;
    vireo::ElementFunction fn;
    std::vector<float> index;
    std::vector<float> dst, src;  // afterwards
  };
  // The source starts as {10, 20, 30}; each position copies the current
  // source element into dst before the function updates the source.
  const Case cases[] = {
      {"first copy changed", incrementFirst, {2, 0, 0}, {30, 10, 11}, {12, 20, 31}},
      {"second copy changed", addHundredToSecond, {1, 1}, {20, 120}, {10, 220, 30}},
      {"nothing changed", keep, {2, 1}, {30, 20}, {10, 20, 30}},
  };
  for (const Case& c : cases) {
    StreamHandle src = stream(kFloat, {3}, {10, 20, 30});
    StreamHandle index = stream(kFloat, {static_cast<int>(c.index.size())}, c.index);
    // The destination needs no starting values because each of its elements is overwritten by a
    // copy from the source.
    StreamHandle dst = stream(kFloat, {static_cast<int>(c.index.size())});
    vireo::indexedCopy(dst.get(), index.get(), src.get(), c.fn, true);
    EXPECT_EQ(contents(dst), c.dst) << c.name;
    EXPECT_EQ(contents(src), c.src) << c.name;
  }
}

TEST(IndexedCopy, UpdateSourceWithBothCopiesChanged) {
  StreamHandle src = stream(kFloat, {3}, {10, 20, 30});
  StreamHandle index = stream(kFloat, {1}, {1});
  StreamHandle dst = stream(kFloat, {1});
#ifdef VXR_CHECKED
  // Once the first copy is found changed, the second must still equal the source element; the
  // checking build stops if it does not.
  EXPECT_PRECONDITION_DEATH(
      vireo::indexedCopy(dst.get(), index.get(), src.get(), changeBoth, true), "vxr",
      "memcmp(buf2, src_ptr, src_elemsize)==0");
#else
  // Without the check the first copy wins.
  vireo::indexedCopy(dst.get(), index.get(), src.get(), changeBoth, true);
  // The destination gets 20, the source value from before the function ran. The first copy's -1 is
  // then stored, and the second copy's -2 is dropped.
  EXPECT_EQ(contents(dst), std::vector<float>{20});
  EXPECT_EQ(contents(src), (std::vector<float>{10, -1, 30}));
#endif
}

TEST(IndexedCopy, HostAccessFlags) {
  for (bool updateSource : {false, true}) {
    // The streams keep a pointer to the log, so it is declared before them.
    std::vector<std::string> log;
    RecordingStream index("index", &log, vireo::ElemFloat, {1, 0});
    RecordingStream src("src", &log, vireo::ElemFloat, {5, 6});
    RecordingStream dst("dst", &log, vireo::ElemFloat, {0, 0});
    vireo::indexedCopy(&dst, &index, &src, keep, updateSource);
    // A plain copy only reads the source, but opens the destination for reading and writing
    // because the function may use its old value. With updateSource the roles swap: the source is
    // read and written and the destination is only written. The streams are closed in the order
    // they were opened.
    const std::vector<std::string> expected =
        updateSource ? std::vector<std::string>{"begin index 1", "begin src 3", "begin dst 2",
                                                "end index 1",   "end src 3",   "end dst 2"}
                     : std::vector<std::string>{"begin index 1", "begin src 1", "begin dst 3",
                                                "end index 1",   "end src 1",   "end dst 3"};
    EXPECT_EQ(log, expected) << "updateSource " << updateSource;
  }
}

TEST(IndexedCopy, MismatchedStreamsAreReported) {
  StreamHandle src1 = stream(kFloat, {3}, {10, 20, 30});
  StreamHandle index2 = stream(kFloat, {2}, {0, 1});
  StreamHandle index3 = stream(kFloat, {3}, {0, 1, 2});
  StreamHandle dst2 = stream(kFloat, {2});
  StreamHandle dst1x2 = stream(kFloat, {1, 2});
  StreamHandle dstFloat2 = stream(kFloat2, {2});
  StreamHandle index2d = stream(kFloat2, {2}, {0, 0, 1, 1});
  testing::internal::CaptureStderr();  // the runtime's note about a stream without fields
  StreamHandle noFields = stream(kNoFields, {2});
  testing::internal::GetCapturedStderr();
  struct Case {
    // The cases refer to the handles above without holding a reference of their own, so those
    // handles must outlive the table.
    const StreamHandle& dst;
    const StreamHandle& index;
    const char* condition;
    const char* message;
  };
  // The source has one dimension of single floats, and each pair breaks one rule against it or
  // against the other stream. For example, index2d has two components where one dimension needs
  // one, and dstFloat2 has elements of 8 bytes where the source has 4.
  const Case cases[] = {
      {dst1x2, index2, "index_dims == dst_dims",
       "indexedCopy: index and destination differ in their dimension counts"},
      {dst2, index3, "index_dmax[i] - index_dmin[i] == dst_dmax[i] - dst_dmin[i]",
       "indexedCopy: the index domain reaches outside the destination's domain"},
      {dst2, noFields, "index->getFieldCount() == 1",
       "indexedCopy: the index stream has no fields"},
      {dst2, index2d, "index_type == (int) src_dims",
       "indexedCopy: index components differ from the source's dimension count"},
      {dstFloat2, index2, "src_elemsize == dst_elemsize",
       "indexedCopy: source and destination element sizes differ"},
  };
  for (const Case& c : cases) {
    EXPECT_GUARDED_DEATH(
        vireo::indexedCopy(c.dst.get(), c.index.get(), src1.get(), assign, false), "vxr",
        c.condition, c.message);
  }
}

// Mismatches that cannot take the copy outside the streams are checked only
// in the checking build; the other build copies what the index describes.
TEST(IndexedCopy, HarmlessMismatches) {
  StreamHandle src = stream(kFloat, {2}, {7, 8});
  // The index is shorter than the destination, which leaves elements unwritten but never reaches
  // outside. The reverse, index3 with dst2 in the test above, is an error in both builds.
  StreamHandle smallIndex = stream(kFloat, {2}, {1, 0});
  const int twoFields[] = {vireo::ElemFloat, vireo::ElemFloat, -1};
  // Each element holds a position and a second field of 99. Were that field read as a position, it
  // would lie far outside the source.
  StreamHandle twoFieldIndex = stream(twoFields, {3}, {1, 99, 0, 99, 1, 99});
  StreamHandle dst = stream(kFloat, {3}, {0, 0, 0});
#ifdef VXR_CHECKED
  EXPECT_PRECONDITION_DEATH(
      vireo::indexedCopy(dst.get(), smallIndex.get(), src.get(), assign, false), "vxr",
      "index_dmax[i] - index_dmin[i] == dst_dmax[i] - dst_dmin[i]");
  EXPECT_PRECONDITION_DEATH(
      vireo::indexedCopy(dst.get(), twoFieldIndex.get(), src.get(), assign, false), "vxr",
      "index->getFieldCount() == 1");
#else
  vireo::indexedCopy(dst.get(), smallIndex.get(), src.get(), assign, false);
  // Two positions fill two elements, and the third keeps its 0.
  EXPECT_EQ(contents(dst), (std::vector<float>{8, 7, 0}));
  vireo::indexedCopy(dst.get(), twoFieldIndex.get(), src.get(), assign, false);
  // Only the first fields 1, 0, 1 are used, giving 8, 7, 8.
  EXPECT_EQ(contents(dst), (std::vector<float>{8, 7, 8}));
#endif
}

TEST(IndexedCopy, PositionsOutsideTheSourceAreReported) {
  const char* message = "indexedCopy: an index position lies outside the source stream";
  StreamHandle src = stream(kFloat, {5}, {10, 20, 30, 40, 50});
  StreamHandle dst = stream(kFloat, {1});
  // The position 4.5 rounds up to 5, one past the last element, and -1.5 rounds to -1. The value
  // 1e10 does not fit an int, and NaN is neither below nor above a bound, so the check has to
  // refuse these before they become an index.
  for (float position : {4.5f, 5.0f, -1.5f, -7.0f, 1e10f, kNaN, kInf, -kInf}) {
    StreamHandle index = stream(kFloat, {1}, {position});
    // The check must hold on both copy paths, since updateSource also writes to the source.
    for (bool updateSource : {false, true}) {
      EXPECT_ERROR_DEATH(
          vireo::indexedCopy(dst.get(), index.get(), src.get(), assign, updateSource), "vxr",
          message)
          << "position " << position;
    }
  }

  // Each component is checked against its own dimension.
  StreamHandle src2 = stream(kFloat, {2, 3}, {0, 1, 2, 10, 11, 12});
  StreamHandle rowOutside = stream(kFloat2, {1}, {2, 2});  // column 2 exists, row 2 does not
  EXPECT_ERROR_DEATH(vireo::indexedCopy(dst.get(), rowOutside.get(), src2.get(), assign, false),
                     "vxr", message);

  // A source view ends at its domain, even where the data goes on.
  StreamHandle view = src.domain(1, 3);
  // The view holds elements 1 and 2, so its position 2 would be element 3 of the data. That
  // element exists, but it is not part of the view.
  StreamHandle beyondView = stream(kFloat, {1}, {2});
  EXPECT_ERROR_DEATH(vireo::indexedCopy(dst.get(), beyondView.get(), view.get(), assign, false),
                     "vxr", message);
}

// ---------------------------------------------------------------------------
// infinityStream

TEST(InfinityStream, CachedStreamOfPositiveInfinity) {
  // The result points to the cached handle itself and not to a copy, so asking again for the same
  // count gives the same address.
  StreamHandle* first = vireo::infinityStream(2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(vireo::infinityStream(2), first);
  vireo::StreamInterface* s = first->get();
  // The checks of both extents below read two entries, so the test stops here if the dimension
  // count is wrong.
  ASSERT_EQ(s->getDimension(), 2u);
  EXPECT_EQ(s->getFullExtents()[0], 1u);
  EXPECT_EQ(s->getFullExtents()[1], 1u);
  EXPECT_EQ(s->getFieldCount(), 1u);
  EXPECT_EQ(s->getFieldType(0), vireo::ElemFloat);
  float value = 0;
  vireo::readElementAt(s, &value, 0, 0);
  EXPECT_EQ(value, kInf);

  // Other dimension counts get their own streams, also below a filled slot.
  StreamHandle* three = vireo::infinityStream(3);
  // The slot for 1 is asked for after those for 2 and 3, so it must be filled on its own request
  // and not taken for done because higher ones exist.
  StreamHandle* one = vireo::infinityStream(1);
  EXPECT_EQ(three->get()->getDimension(), 3u);
  EXPECT_EQ(one->get()->getDimension(), 1u);
  EXPECT_EQ(printed(one->get()), "inf \n");
  // The cache has grown since the first call, and the handle for 2 must not have moved, because
  // callers may still hold its address.
  EXPECT_EQ(vireo::infinityStream(2), first);
}

TEST(InfinityStream, NonPositiveDimensionCountsAreReported) {
  vireo::Runtime::instance("cpu");
  for (int dims : {0, -1}) {
    EXPECT_ERROR_DEATH(vireo::infinityStream(dims), "vxr",
                       "infinityStream: the dimension count must be positive");
  }
}

TEST(InfinityStream, CacheIsEmptiedAtExitLastEntryFirst) {
  // The CPU runtime's worker threads exist here; a child that is a fresh
  // process, not a fork of this one, exits with nothing on its error output
  // but what it writes itself (a forked child's leak check reports the
  // threads it did not inherit).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the threadsafe style the child runs the test program again and enters this test from the
  // top, so this call also creates the runtime there.
  vireo::Runtime::instance("cpu");
  // The child replaces cached handles through the returned pointers, filling slots 1, 4 and 2 in
  // that order. The expected output is 4, 2, 1, so release goes by slot from the highest down and
  // not by time of filling. std::exit is needed because it runs the destructors of static objects.
  // The pattern is anchored at both ends, so extra output fails the test.
  EXPECT_EXIT(
      {
        *vireo::infinityStream(1) = StreamHandle::adopt(new AnnouncingStream("1"));
        *vireo::infinityStream(4) = StreamHandle::adopt(new AnnouncingStream("4"));
        *vireo::infinityStream(2) = StreamHandle::adopt(new AnnouncingStream("2"));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^released 4\nreleased 2\nreleased 1\n$");
}

}  // namespace
