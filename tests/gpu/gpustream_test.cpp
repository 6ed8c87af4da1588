// GPU streams over the recording context: the texture-shape search, layouts
// and their log warnings, creation failures, transfers and the host copy,
// domain views, reference counting, and what kernels ask of a stream.
#include "runtime/gpu/gpustream.h"

#include <climits>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/gpuruntime.h"
#include "tests/gpu/recordingcontext.h"
#include "tests/support/logcapture.h"
#include "tests/support/streams.h"
#include "tests/support/testing.h"

namespace {

using testing_support::format;
using testing_support::LogCapture;
using testing_support::Owned;
using testing_support::RecordingContext;
using testing_support::regexEscape;
using vireo::GPUStream;

// Leads each creation failure that the tests read back from stderr. Those texts are compared
// whole, so it has to match to the last space.
const std::string kPrefix = "Vireo Runtime (gpu) - ";

// The log's text for a stream that needs address translation because of
// `cause` (the entry's own line end follows the message's).
std::string warning(const std::string& cause) {
  return "GPU - Performance Warning: stream with " + cause + " requires address translation.\n\n";
}

class GPUStreamTest : public ::testing::Test {
 protected:
  // The runtime takes ownership of the context. Streams are locals of the test bodies, so they are
  // gone before the fixture destroys the runtime and, with it, the context that releases their
  // textures.
  GPUStreamTest() : runtime_(new vireo::GPURuntime), ctx_(new RecordingContext) {
    runtime_->initialize(ctx_);
  }

  // Returns null when creation fails, which the failure tests rely on. The counts come from the
  // vectors, so an empty vector is how a test asks for no fields or for rank 0.
  GPUStream* create(const std::vector<int>& types, const std::vector<unsigned>& extents) {
    return GPUStream::create(runtime_.get(), static_cast<unsigned>(types.size()), types.data(),
                             static_cast<unsigned>(extents.size()), extents.data());
  }
  Owned<GPUStream> make(const std::vector<int>& types, const std::vector<unsigned>& extents) {
    Owned<GPUStream> s(create(types, extents));
    // An ASSERT cannot be used in a function that returns a value, so a failure is only recorded
    // here and null is still returned. Tests that must not go on with null check again.
    EXPECT_NE(s, nullptr);
    return s;
  }
  // Takes over the reference that domain() hands out, so the view is released at the end of its
  // scope or on reset().
  static Owned<vireo::Stream> own(vireo::Stream* s) { return Owned<vireo::Stream>(s); }
  // The cast is unchecked; it holds because the views passed in were made from GPU streams.
  static GPUStream* gpu(const Owned<vireo::Stream>& s) { return static_cast<GPUStream*>(s.get()); }

  // Component c of texel (x, y) of field `field`.
  float texel(const GPUStream& s, unsigned field, unsigned x, unsigned y, unsigned c = 0) {
    const RecordingContext::Texture& t = ctx_->texture(s.getFieldTexture(field));
    // The recorder keeps four floats for a texel whatever the field's type, row by row. In a
    // texture 3 wide, texel (2, 1) starts at (1 * 3 + 2) * 4 = 20. Widening y first keeps the
    // product out of 32-bit arithmetic.
    return t.texels[(static_cast<std::size_t>(y) * t.width + x) * 4 + c];
  }

  std::unique_ptr<vireo::GPURuntime> runtime_;
  RecordingContext* ctx_;  // owned by the runtime
};

// -- Texture-shape search ---------------------------------------------------

TEST(FindTextureShapeTest, PicksTheMostNearlySquareAcceptedShape) {
  // The expected sides are powers of two. For 5000 elements, width 64 needs 79 rows, rounded up to
  // 128, and width 128 needs 40, rounded up to 64. The counts 4194305 and 257 are one more than
  // 2048 * 2048 and 16 * 16, the most their limits can hold.
  struct Case {
    unsigned count, limit;
    bool found;
    unsigned width, height;
  } cases[] = {
      {3000, 2048, true, 64, 64},
      {5000, 2048, true, 64, 128},  // 64 x 128 and 128 x 64 tie: the narrower wins
      {8, 2048, true, 2, 4},
      {3, 2048, true, 2, 2},
      {0, 2048, true, 2, 1},
      {4194304, 2048, true, 2048, 2048},
      {4194305, 2048, false, 0, 0},
      {100, 16, true, 8, 16},  // wider-than-tall shapes need heights over the limit
      {256, 16, true, 16, 16},
      {257, 16, false, 0, 0},
      {1, 1, false, 0, 0},  // a width of 1 is never tried
      // A context accepting every extent: the widths stop at 2^31, and
      // rounding the height up does not wrap for the largest count.
      {5, UINT_MAX, true, 2, 4},
      {UINT_MAX, UINT_MAX, true, 65536, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " elements, limit " + std::to_string(c.limit));
    RecordingContext ctx;
    ctx.extentLimit = c.limit;
    unsigned width = 0, height = 0;
    EXPECT_EQ(vireo::findTextureShape(&ctx, c.count, &width, &height), c.found);
    // The zeros in the rows that find nothing are only fillers: the outputs are not compared after
    // a failed search.
    if (c.found) {
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    }
  }
}

// -- Layouts ----------------------------------------------------------------

TEST_F(GPUStreamTest, ChoosesTheLayoutAndLogsWhyItTranslates) {
  // Rank 1 and 2 streams whose extents the context accepts stay direct, with the last extent as
  // width and the first as height, or 1 for rank 1. Anything else is translated into a searched
  // shape: {16, 16, 16} has 4096 elements and gets 64 x 64. A single oversized extent is enough,
  // as {1, 4096} shows.
  struct Case {
    std::vector<unsigned> extents;
    bool translated;
    unsigned width, height;
    std::string log;
  } cases[] = {
      {{512, 512}, false, 512, 512, ""},
      {{2048}, false, 2048, 1, ""},
      {{3000}, true, 64, 64, warning("extent 3000 in dimension 0")},
      {{5000}, true, 64, 128, warning("extent 5000 in dimension 0")},
      {{1, 4096}, true, 64, 64, warning("extent 4096 in dimension 1")},
      {{16, 16, 16}, true, 64, 64, warning("rank 3")},
      {{2, 2, 2, 2}, true, 4, 4, warning("rank 4")},
      // An extent of 0 gives a texture side of 1.
      {{0, 5}, false, 5, 1, ""},
      {{3, 0}, false, 1, 3, ""},
      {{0}, false, 1, 1, ""},
      // The element count is exact: a 0 extent makes the others harmless.
      {{0, 65536, 65536, 65536}, true, 2, 1, warning("rank 4")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("extents[0] " + std::to_string(c.extents[0]) + ", rank " +
                 std::to_string(c.extents.size()));
    // A new capture for each case, in place before the stream is made, keeps one case's warning
    // out of the next comparison.
    LogCapture log;
    ctx_->clearRecords();
    Owned<GPUStream> s = make({vireo::ElemFloat4}, c.extents);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->usesAddressTranslation(), c.translated);
    EXPECT_EQ(s->getTextureWidth(), c.width);
    EXPECT_EQ(s->getTextureHeight(), c.height);
    // Comparing the whole list also proves that a single texture was made. The 3 is the recorder's
    // form of four components.
    EXPECT_EQ(ctx_->callsStartingWith("makeTexture"),
              std::vector<std::string>{"makeTexture(" + std::to_string(c.width) + ", " +
                                       std::to_string(c.height) + ", 3) = " +
                                       ctx_->name(s->getFieldTexture(0))});
    EXPECT_EQ(log.text(), c.log);
  }
}

TEST_F(GPUStreamTest, LogsOnlyTheFirstOffendingExtent) {
  LogCapture log;
  testing::internal::CaptureStderr();
  // Both extents are over the limit, yet only dimension 0 is named. The warning comes before the
  // shape search, which then fails because 9000000 elements exceed 2048 * 2048 = 4194304, so a
  // failed creation still leaves it in the log.
  EXPECT_EQ(create({vireo::ElemFloat}, {3000, 3000}), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            kPrefix +
                "Couldn't find valid texture shape to hold stream with 9000000 elements total.");
  EXPECT_EQ(log.text(), warning("extent 3000 in dimension 0"));
}

TEST_F(GPUStreamTest, PlacesEachElementOnItsTexel) {
  struct Case {
    std::vector<unsigned> extents;
    std::vector<unsigned> index;  // slowest first
    unsigned x, y;
  } cases[] = {
      {{5}, {3}, 3, 0},
      {{3, 4}, {2, 1}, 1, 2},               // element (y, x) is texel (x, y)
      {{3000}, {2999}, 55, 46},             // translated: (L mod 64, L div 64)
      {{1, 4096}, {0, 100}, 36, 1},
      {{16, 16, 16}, {1, 2, 3}, 35, 4},     // L = 256 z + 16 y + x = 291
      {{16, 16, 16}, {15, 15, 15}, 63, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rank " + std::to_string(c.extents.size()) + ", texel (" +
                 std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    Owned<GPUStream> s = make({vireo::ElemFloat}, c.extents);
    ASSERT_NE(s, nullptr);
    std::vector<float> host(s->getElementCount());
    // Values start at 1 so that no element looks like an unwritten texel, which reads 0. The
    // largest value, 4096, is exact as a float.
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<float>(i + 1);
    ctx_->clearRecords();
    s->writeFromHost(host.data());
    // One field means one transfer, whatever the rank. The context is handed the stream's own
    // extents and the translation flag, not texture positions.
    ASSERT_EQ(ctx_->texelCalls.size(), 1u);
    const RecordingContext::TexelCall& call = ctx_->texelCalls[0];
    EXPECT_EQ(call.count, s->getElementCount());
    EXPECT_EQ(call.stride, 4u);
    EXPECT_EQ(call.extents, c.extents);
    EXPECT_EQ(call.addressTranslated, s->usesAddressTranslation());
    unsigned linear = 0;
    // Row-major position, slowest dimension first. Index {1, 2, 3} in 16 x 16 x 16 gives (1 * 16 +
    // 2) * 16 + 3 = 291, which in a texture 64 wide is texel (291 mod 64, 291 div 64) = (35, 4).
    for (std::size_t d = 0; d < c.extents.size(); ++d) linear = linear * c.extents[d] + c.index[d];
    EXPECT_EQ(texel(*s, 0, c.x, c.y), static_cast<float>(linear + 1));
  }
  // Texels past the last element of a translated stream stay unused.
  Owned<GPUStream> s = make({vireo::ElemFloat}, {3000});
  std::vector<float> host(3000, 1.0f);
  s->writeFromHost(host.data());
  // Element 2999 is 46 * 64 + 55, so (55, 46) is the last texel written and its right-hand
  // neighbour is the first one left at 0.
  EXPECT_EQ(texel(*s, 0, 55, 46), 1.0f);
  EXPECT_EQ(texel(*s, 0, 56, 46), 0.0f);
}

// -- Fields, transfers and the host copy ------------------------------------

TEST_F(GPUStreamTest, InterleavesTheFieldsOfAnElement) {
  Owned<GPUStream> s = make({vireo::ElemFloat, vireo::ElemFloat4}, {2, 3});
  // Creation first asks about the extents, then makes one texture for each field in order, and
  // takes the shape constant from the first. All fields share one shape, 3 wide and 2 high.
  EXPECT_EQ(ctx_->calls,
            (std::vector<std::string>{"acceptsTextureExtent(2)", "acceptsTextureExtent(3)",
                                      "makeTexture(3, 2, 0) = T1", "makeTexture(3, 2, 3) = T2",
                                      "getTextureShapeConstant(T1)"}));
  // A float and a float4 side by side: 4 + 16 bytes, with no padding.
  EXPECT_EQ(s->getElementSize(), 20u);
  EXPECT_EQ(s->getData()->getElementSize(), 20u);
  EXPECT_EQ(s->getFieldCount(), 2u);
  EXPECT_EQ(s->getFieldType(1), vireo::ElemFloat4);
  EXPECT_EQ(s->getElementCount(), 6u);
  EXPECT_EQ(s->getDimension(), 2u);
  EXPECT_EQ(s->getFullExtents()[1], 3u);
  EXPECT_FALSE(s->isHostStream());

  // Six elements of five floats each. Every value equals its own index, so a misplaced float shows
  // where it came from.
  std::vector<float> src(30);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i);
  ctx_->clearRecords();
  s->writeFromHost(src.data());
  ASSERT_EQ(ctx_->texelCalls.size(), 2u);
  for (unsigned f = 0; f < 2; ++f) {
    EXPECT_TRUE(ctx_->texelCalls[f].write);
    EXPECT_EQ(ctx_->texelCalls[f].texture, s->getFieldTexture(f));
    // Each field is sent straight from the caller's memory: field 1 starts 4 bytes in, after the
    // float of field 0, and both step by the whole element of 20 bytes.
    EXPECT_EQ(ctx_->texelCalls[f].host, reinterpret_cast<const char*>(src.data()) + 4 * f);
    EXPECT_EQ(ctx_->texelCalls[f].stride, 20u);
    EXPECT_EQ(ctx_->texelCalls[f].count, 6u);
  }
  // Element (1, 2) is element 5: its float at 25, its float4 at 26..29.
  EXPECT_EQ(texel(*s, 0, 2, 1), 25.0f);
  for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(texel(*s, 1, 2, 1, c), 26.0f + c);

  // Filled with a value that the source does not contain, so a float the read skipped cannot pass
  // for a copied one.
  std::vector<float> back(30, -1.0f);
  s->readToHost(back.data());
  EXPECT_EQ(back, src);
}

TEST_F(GPUStreamTest, HostCopyTransfersOnlyWhatTheFlagsAsk) {
  Owned<GPUStream> s = make({vireo::ElemFloat2, vireo::ElemFloat}, {2, 2});
  const std::vector<float> src = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  s->writeFromHost(src.data());

  // Ending an access that never began has nothing to write.
  ctx_->clearRecords();
  s->endHostAccess(vireo::AccessWrite);
  EXPECT_TRUE(ctx_->texelCalls.empty());

  auto* first = static_cast<float*>(s->beginHostAccess(vireo::AccessRead));
  EXPECT_EQ(std::vector<float>(first, first + 12), src);
  // Beginning again returns the same buffer but reads the textures afresh, which is why two fields
  // give four reads below. A write through another path is therefore picked up by the next read
  // access.
  auto* second = static_cast<float*>(s->beginHostAccess(vireo::AccessRead));
  EXPECT_EQ(second, first);
  EXPECT_EQ(ctx_->callsStartingWith("readTexels").size(), 4u);  // two fields, twice
  ctx_->clearRecords();
  s->endHostAccess(vireo::AccessRead);
  s->endHostAccess(vireo::AccessRead);
  // Ending a read access writes nothing back, so changes made to the buffer under AccessRead alone
  // would not reach the textures.
  EXPECT_TRUE(ctx_->calls.empty());

  // Write access alone fetches nothing: the buffer still holds what the earlier reads left there.
  // That matters because ending the access sends back every element of every field, not just the
  // changed ones.
  EXPECT_EQ(s->beginHostAccess(vireo::AccessWrite), first);
  EXPECT_TRUE(ctx_->calls.empty());
  // An element is three floats, so element 1 covers floats 3 to 5 and its second field is the last
  // of them.
  first[5] = 42.0f;  // element 1, field 1
  s->endHostAccess(vireo::AccessWrite);
  EXPECT_EQ(ctx_->calls,
            (std::vector<std::string>{
                "writeTexels(T1, stride 12, count 4, rank 2, [0, 0]-[2, 2], direct)",
                "writeTexels(T2, stride 12, count 4, rank 2, [0, 0]-[2, 2], direct)"}));
  // Field 1 follows the float2 of field 0, two floats into the buffer.
  EXPECT_EQ(ctx_->texelCalls[1].host, first + 2);
  EXPECT_EQ(texel(*s, 1, 1, 0), 42.0f);

  // A view's host access covers the whole stream; readElement goes through it.
  Owned<vireo::Stream> view = own(s->domain(vireo::int2(1, 1), vireo::int2(2, 2)));
  EXPECT_EQ(view->beginHostAccess(vireo::AccessRead), first);
  view->endHostAccess(vireo::AccessRead);
  float element[3];
  // The index counts from the view's corner. The view holds only element (1, 1), the fourth of the
  // stream, whose floats are 9 to 11.
  const unsigned origin[2] = {0, 0};
  view->readElement(element, origin);
  EXPECT_EQ(std::vector<float>(element, element + 3), (std::vector<float>{9, 10, 11}));
}

// -- Domain views -----------------------------------------------------------

TEST_F(GPUStreamTest, ViewsAreRelativeToTheViewTheyComeFrom) {
  Owned<GPUStream> s = make({vireo::ElemFloat}, {40, 40});
  Owned<vireo::Stream> outer = own(s->domain(vireo::int2(20, 10), vireo::int2(30, 30)));
  // Corners are passed x first but stored slowest first. The inner corners are added to the outer
  // minimum, x 20 and y 10: the minimum becomes y 11, x 22 and the maximum y 13, x 25. Unused
  // dimensions are stored as 0 to 1.
  Owned<vireo::Stream> inner = own(outer->domain(vireo::int2(2, 1), vireo::int2(5, 3)));
  const int* min = inner->getDomainMin();
  const int* max = inner->getDomainMax();
  EXPECT_EQ(std::vector<int>(min, min + 4), (std::vector<int>{11, 22, 0, 0}));
  EXPECT_EQ(std::vector<int>(max, max + 4), (std::vector<int>{13, 25, 1, 1}));

  // Corners of the other forms are x-first too.
  Owned<GPUStream> s4 = make({vireo::ElemFloat}, {9, 9, 9, 9});
  // All four values differ, so any slip in the reversal from x-first to slowest-first order would
  // show.
  Owned<vireo::Stream> v4 = own(s4->domain(vireo::int4(1, 2, 3, 4), vireo::int4(2, 3, 4, 5)));
  EXPECT_EQ(std::vector<int>(v4->getDomainMin(), v4->getDomainMin() + 4),
            (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(std::vector<int>(v4->getDomainMax(), v4->getDomainMax() + 4),
            (std::vector<int>{5, 4, 3, 2}));
  Owned<GPUStream> s3 = make({vireo::ElemFloat}, {9, 9, 9});
  Owned<vireo::Stream> v3 = own(s3->domain(vireo::int3(1, 2, 3), vireo::int3(4, 5, 6)));
  EXPECT_EQ(std::vector<int>(v3->getDomainMax(), v3->getDomainMax() + 4),
            (std::vector<int>{6, 5, 4, 1}));
  Owned<GPUStream> s1 = make({vireo::ElemFloat}, {9});
  Owned<vireo::Stream> v1 = own(s1->domain(2, 7));
  EXPECT_EQ(std::vector<int>(v1->getDomainMin(), v1->getDomainMin() + 4),
            (std::vector<int>{2, 0, 0, 0}));
}

TEST_F(GPUStreamTest, TransfersThroughAViewTouchOnlyItsDomain) {
  Owned<GPUStream> s = make({vireo::ElemFloat}, {4, 5});
  // Columns 1 to 3 of row 2, the upper corner being exclusive. In rows of 5 these are elements 11,
  // 12 and 13.
  Owned<vireo::Stream> view = own(s->domain(vireo::int2(1, 2), vireo::int2(4, 3)));
  // Host data for a view is packed: it holds just the view's three elements, without gaps for the
  // rest of the row.
  const float src[3] = {7, 8, 9};
  ctx_->clearRecords();
  view->writeFromHost(src);
  EXPECT_EQ(ctx_->calls, std::vector<std::string>{
                             "writeTexels(T1, stride 4, count 3, rank 2, [2, 1]-[3, 4], direct)"});
  std::vector<float> all(20);
  // Reading through the full stream shows that nothing outside the view was written, since
  // untouched texels read 0.
  s->readToHost(all.data());
  std::vector<float> expected(20, 0.0f);
  expected[11] = 7;
  expected[12] = 8;
  expected[13] = 9;
  EXPECT_EQ(all, expected);
  float back[3] = {0, 0, 0};
  view->readToHost(back);
  EXPECT_EQ(std::vector<float>(back, back + 3), (std::vector<float>{7, 8, 9}));
}

TEST_F(GPUStreamTest, DomainFormMustMatchTheRank) {
  Owned<GPUStream> s1 = make({vireo::ElemFloat}, {8});
  Owned<GPUStream> s2 = make({vireo::ElemFloat}, {8, 8});
  Owned<GPUStream> s3 = make({vireo::ElemFloat}, {4, 4, 4});
  // The rank checked is the stream's own, against the form of domain() that was called. Too low
  // and too high a rank are both refused, and the message names the rank that the form needs.
  EXPECT_FATAL(s1->domain(vireo::int2(0, 0), vireo::int2(1, 1)), "gpustream",
               "Expected stream with rank of 2");
  EXPECT_FATAL(s2->domain(0, 1), "gpustream", "Expected stream with rank of 1");
  EXPECT_FATAL(s2->domain(vireo::int3(0, 0, 0), vireo::int3(1, 1, 1)), "gpustream",
               "Expected stream with rank of 3");
  EXPECT_FATAL(s3->domain(vireo::int4(0, 0, 0, 0), vireo::int4(1, 1, 1, 1)), "gpustream",
               "Expected stream with rank of 4");
}

TEST_F(GPUStreamTest, TransfersRefuseDomainsOutsideTheExtents) {
  Owned<GPUStream> s = make({vireo::ElemFloat}, {10});
  std::vector<float> buffer(64);
  const std::string message = "Stream domain lies outside the stream's extents";
  // In turn: a start below 0, an end past the extent of 10, an end before the start, and an empty
  // range far outside, which shows that being empty does not excuse a domain from lying outside.
  const std::pair<int, int> ranges[] = {{-1, 3}, {5, 11}, {6, 4}, {INT_MAX, INT_MAX}};
  for (const auto& r : ranges) {
    SCOPED_TRACE("[" + std::to_string(r.first) + ", " + std::to_string(r.second) + ")");
    Owned<vireo::Stream> view = own(s->domain(r.first, r.second));  // made unchecked
    EXPECT_FATAL(view->writeFromHost(buffer.data()), "gpustream", message);
    EXPECT_FATAL(view->readToHost(buffer.data()), "gpustream", message);
  }
  // A view made from an outside view may lie inside again; an empty one too.
  Owned<vireo::Stream> wide = own(s->domain(-2, 50));
  // Relative to a view starting at -2, the range 2 to 12 is 0 to 10 of the stream. Only the
  // resulting domain is checked at the transfer, not the views it came through.
  Owned<vireo::Stream> inside = own(wide->domain(2, 12));
  inside->writeFromHost(buffer.data());
  // Starting exactly at the extent is allowed when the range is empty. The transfer still reaches
  // the context, with a count of 0.
  Owned<vireo::Stream> empty = own(s->domain(10, 10));
  empty->readToHost(buffer.data());
  EXPECT_EQ(ctx_->texelCalls.back().count, 0u);
}

// -- Lifetime ---------------------------------------------------------------

TEST_F(GPUStreamTest, DataLivesAsLongAsItsLastView) {
  Owned<GPUStream> s = make({vireo::ElemFloat, vireo::ElemFloat3}, {6});
  // A plain pointer that holds no reference of its own. It is usable only while some view keeps
  // the data alive, so it is not touched after the last reset below.
  vireo::GPUStreamStorage* data = s->getData();
  EXPECT_EQ(data->getReferenceCount(), 1);
  Owned<vireo::Stream> view = own(s->domain(1, 5));
  EXPECT_EQ(data->getReferenceCount(), 2);
  s.reset();
  // The new view must be made before the old one goes, or the count would reach 0 and the data
  // would be freed. It rises to 2 here and falls back to 1 with the next reset.
  Owned<vireo::Stream> inner = own(view->domain(1, 2));
  view.reset();
  EXPECT_EQ(data->getReferenceCount(), 1);
  EXPECT_EQ(ctx_->liveTextures(), 2);
  const float src[4] = {1, 2, 3, 4};
  inner->writeFromHost(src);
  // The inner range 1 to 2 lies in a view that starts at 1, so it begins at element 2 of the
  // stream, although the stream object it first came from no longer exists.
  EXPECT_EQ(ctx_->texelCalls.back().domainMin[0], 2);
  inner->beginHostAccess(vireo::AccessRead);  // a host copy to free as well
  ctx_->clearRecords();
  inner.reset();
  // Each field's texture is released once, in order, and nothing else is called: the host copy is
  // dropped without being written back.
  EXPECT_EQ(ctx_->calls,
            (std::vector<std::string>{"destroyTexture(T1)", "destroyTexture(T2)"}));
  EXPECT_EQ(ctx_->liveTextures(), 0);
}

TEST_F(GPUStreamTest, DeletingReferencedDataIsFatal) {
  // New data already counts one reference, so it cannot be deleted directly even though no stream
  // uses it yet.
  EXPECT_FATAL(delete new vireo::GPUStreamStorage(runtime_.get()), "gpustream",
               "Deleting referenced stream data");
}

// -- Creation failures ------------------------------------------------------

TEST_F(GPUStreamTest, FailedCreationReportsAndReleasesEveryTexture) {
  const std::string dims = " dimensions.\nDimensions must be between 1 and 4.\n";
  const std::string invalid =
      "Invalid element type for stream.\n"
      "Only float, float2, float3 and float4 elements are supported.\n";
  // texturesBeforeFailure is how many textures the context still makes, with -1 for no limit.
  // texturesMade is how many exist when creation gives up: fields are handled in order, so {2, 4,
  // -1} makes two textures before it meets the bad type, and all of them must be released.
  struct Case {
    std::vector<int> types;
    std::vector<unsigned> extents;
    int texturesBeforeFailure;
    unsigned extentLimit;
    std::string message;
    int texturesMade;
  } cases[] = {
      {{1}, {}, -1, 2048, "Unable to create stream with 0" + dims, 0},
      {{1}, {2, 2, 2, 2, 2}, -1, 2048, "Unable to create stream with 5" + dims, 0},
      {{1, 0}, {4}, -1, 2048, invalid, 1},
      {{5}, {4}, -1, 2048, invalid, 0},
      {{2, 4, -1}, {4}, -1, 2048, invalid, 2},
      {{}, {4}, -1, 2048, "Unable to create stream with no fields.\n", 0},
      {{1, 2, 3}, {4}, 2, 2048, "Texture allocation failed during stream initialization.", 2},
      {{1}, {4}, 0, 2048, "Texture allocation failed during stream initialization.", 0},
      {{1}, {4194305}, -1, 2048,
       "Couldn't find valid texture shape to hold stream with 4194305 elements total.", 0},
      // Element counts that do not fit in 32 bits, translated or direct.
      {{1}, {65536, 65536, 1}, -1, 2048,
       "Unable to create stream with more than 4294967295 elements.\n", 0},
      {{1}, {65536, 65536}, -1, UINT_MAX,
       "Unable to create stream with more than 4294967295 elements.\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Both settings are written for every case, so none inherits the limits of the one before.
    ctx_->texturesBeforeFailure = c.texturesBeforeFailure;
    ctx_->extentLimit = c.extentLimit;
    // The records are not cleared between cases, so releases are counted as a difference. Releases
    // of no texture would be counted too, so the match also shows that none are made.
    const int before = static_cast<int>(ctx_->callsStartingWith("destroyTexture").size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(create(c.types, c.extents), nullptr);
    // The whole of stderr is compared, so a failure must print its one reason and nothing more.
    // The product 65536 * 65536 is 4294967296, one more than the largest count allowed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kPrefix + c.message);
    EXPECT_EQ(static_cast<int>(ctx_->callsStartingWith("destroyTexture").size()) - before,
              c.texturesMade);
    EXPECT_EQ(ctx_->liveTextures(), 0);
  }
}

TEST_F(GPUStreamTest, RuntimeEndsTheProgramWhenAStreamCannotBeMade) {
  const int types[] = {vireo::ElemFloat};
  const unsigned extents[] = {4};
  // The same arguments with rank 1 succeed, so the fatal end below can only come from the rank of
  // 0.
  Owned<vireo::Stream> s(runtime_->newStream(1, types, 1, extents));
  EXPECT_EQ(s->getDimension(), 1u);
  EXPECT_FATAL_AFTER(runtime_->newStream(1, types, 0, extents),
                     kPrefix + "Unable to create stream with 0 dimensions.\n"
                               "Dimensions must be between 1 and 4.\n",
                     "gpuruntime", "Unable to allocate a stream, exiting.");
}

// A host copy that cannot be allocated is a fatal report, never an
// uncaught exception. The textures hold no texels in the double.
TEST_F(GPUStreamTest, HostCopyThatCannotBeAllocatedIsFatal) {
  using testing_support::kHugeExtent;
  // Raising the limit lets the context accept both extents, and many float4 fields, 16 bytes each,
  // make every element large as well.
  ctx_->extentLimit = kHugeExtent;
  ctx_->keepTexels = false;
  Owned<GPUStream> s = make(
      std::vector<int>(testing_support::kHugeFieldCount, vireo::ElemFloat4),
      {kHugeExtent, kHugeExtent});
  ASSERT_NE(s, nullptr);
  // The address space is capped inside the statement, after the stream has been made, so it is the
  // host copy's allocation that fails and not the creation.
  EXPECT_FATAL(
      {
        testing_support::capAddressSpace();
        s->beginHostAccess(vireo::AccessWrite);
      },
      "gpustream", "Unable to allocate the stream's host copy");
}

// -- What kernels ask ---------------------------------------------------------

TEST_F(GPUStreamTest, AnswersKernelQueriesThroughTheContext) {
  // Translated: 24 elements in a 4 x 8 texture.
  Owned<GPUStream> t = make({vireo::ElemFloat}, {2, 3, 4});
  // Strides are x first: 1, then 4, then 4 * 3 = 12, with 0 for the unused dimension. The size
  // constant holds the reciprocals of the texture's sides, 1/4 and 1/8, followed by the sides
  // themselves.
  EXPECT_EQ(format(t->getLinearStrides()), "(1, 4, 12, 0)");
  EXPECT_EQ(format(t->getTextureSizeConstant()), "(0.25, 0.125, 4, 8)");
  EXPECT_EQ(t->getReversedExtents()[0], 4u);
  ctx_->clearRecords();
  vireo::GPURegion region;
  // A translated stream asks for its whole texture as a rank 2 domain, height first, instead of
  // its own rank 3 extents. The region that comes back is x first, hence 4 before 8.
  t->getOutputRegion(&region);
  EXPECT_EQ(ctx_->calls,
            std::vector<std::string>{"domainOutputRegion(T1, rank 2, [0, 0]-[8, 4])"});
  EXPECT_EQ(format(region), "R[0, 0, 4, 8]");
  Owned<GPUStream> t1 = make({vireo::ElemFloat}, {3000});
  ctx_->clearRecords();
  t1->getOutputRegion(&region);
  EXPECT_EQ(ctx_->calls,
            std::vector<std::string>{"domainOutputRegion(T2, rank 2, [0, 0]-[64, 64])"});
  // This temporary stream takes texture T3, so the two fields of the next one are T4 and T5.
  EXPECT_EQ(format(make({vireo::ElemFloat}, {2, 3, 4, 5})->getLinearStrides()),
            "(1, 5, 20, 60)");

  // Direct, through a view of a two-field stream.
  Owned<GPUStream> s = make({vireo::ElemFloat2, vireo::ElemFloat}, {6, 8});
  // The view covers x 2 to 5 and y 1 to 4. The context sees it slowest first as [1, 2]-[4, 5],
  // while the origin handed to kernels is x first.
  Owned<vireo::Stream> owned = own(s->domain(vireo::int2(2, 1), vireo::int2(5, 4)));
  GPUStream* v = gpu(owned);
  EXPECT_EQ(format(v->getLinearStrides()), "(1, 8, 0, 0)");
  EXPECT_EQ(format(v->getDomainOrigin()), "(2, 1, 0, 0)");
  EXPECT_EQ(format(v->getShapeConstant()), "(1, 1, 0, 0)");
  ctx_->clearRecords();
  // The last two values are the view's origin moved by half a texel, to texel centres: 2 + 0.5 and
  // 1 + 0.5.
  EXPECT_EQ(format(v->getGatherConstant()), "(1, 1, 2.5, 1.5)");
  v->getOutputRegion(&region);
  EXPECT_EQ(format(region), "R[2, 1, 5, 4]");
  vireo::GPUInterpolant interpolant;
  // The interpolant's contents are not compared; what counts is the call recorded for it, with the
  // view's domain and the 3 x 3 output size.
  v->getInterpolant(3, 3, &interpolant);
  EXPECT_EQ(v->getFieldRenderData(1), static_cast<void*>(v->getFieldTexture(1)));
  v->synchronizeFields();
  // The region and the interpolant are asked of the first field's texture alone, since all fields
  // share one shape. Render data goes to the field named, and synchronizing refreshes every field
  // in order.
  EXPECT_EQ(ctx_->calls,
            (std::vector<std::string>{"getGatherConstant(rank 2, [1, 2]-[4, 5])",
                                      "domainOutputRegion(T4, rank 2, [1, 2]-[4, 5])",
                                      "domainInterpolant(T4, rank 2, [1, 2]-[4, 5], 3x3)",
                                      "nativeTextureObject(T5)", "refreshTexture(T4)",
                                      "refreshTexture(T5)"}));

  Owned<GPUStream> s3 = make({vireo::ElemFloat}, {5, 6, 7});
  Owned<vireo::Stream> v3 = own(s3->domain(vireo::int3(1, 2, 3), vireo::int3(2, 3, 4)));
  // The stream is translated because of its rank, yet the origin is still given in stream
  // coordinates, x first, with 0 for the missing fourth dimension.
  EXPECT_EQ(format(gpu(v3)->getDomainOrigin()), "(1, 2, 3, 0)");
}

}  // namespace
