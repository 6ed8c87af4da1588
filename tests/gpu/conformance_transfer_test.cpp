// Stream transfers on the GPU back end against the CPU back end: float to
// float4 streams stored directly (1-D, 2-D) and with address translation
// (rank 3, and a 1-D extent above the texture limit), written and read
// whole, through domain views and through host access. After every step the
// whole stream must be bit-identical on both back ends and to a host model
// of the same writes: a write through a view changes the view's elements
// and nothing else.
//
// Then on the GPU back end alone, against the data written: whole streams
// of every element type and shape, multi-field streams, and a table of
// domain views.
#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/gpustream.h"
#include "tests/gpu/conformance.h"
#include "tests/gpu/domaincases.h"
#include "tests/support/streams.h"

namespace conformance {
namespace {

// A domain view: corners x-first, as the domain operations take them, one
// component per dimension, relative to the whole stream.
struct View {
  std::vector<int> start;
  std::vector<int> end;
};

struct Shape {
  const char* name;
  std::vector<unsigned> extents;  // slowest first
  std::vector<View> views;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

const Shape kShapes[] = {
    // Stored directly: texel (i, 0); texel (x, y).
    {"direct1D", {10}, {{{2}, {5}}}},
    {"direct2D", {6, 7}, {{{1, 2}, {5, 5}}, {{0, 3}, {7, 4}}}},
    // 3000 elements: one row where the device's textures are wider (as
    // here), else a 64 x 64 texture in which [70, 100) lies inside texel row
    // 1 and [100, 2900) runs across rows 1 to 45.
    {"translated1D", {3000}, {{{70}, {100}}, {{100}, {2900}}}},
    // 60 elements in an 8 x 8 texture, element (z, y, x) at linear index
    // 20z + 5y + x: z 1, y 1, x 1..3 is 26..28 inside texel row 3; the
    // second view spans rows 0 to 6.
    {"translatedRank3", {3, 4, 5}, {{{1, 1, 1}, {4, 2, 2}}, {{1, 1, 0}, {4, 3, 3}}}},
};

// `corner` slowest first.
std::vector<int> slowestFirst(std::vector<int> corner) {
  std::reverse(corner.begin(), corner.end());
  return corner;
}

StreamPtr viewOf(vireo::Stream* s, const View& v) {
  return testing_support::domainView(*s, slowestFirst(v.start), slowestFirst(v.end));
}

// Linear element indices of the view's elements, in the view's row-major
// order (the order of its host data).
std::vector<std::size_t> viewElements(const std::vector<unsigned>& extents, const View& v) {
  return testing_support::domainIndices(extents, slowestFirst(v.start), slowestFirst(v.end));
}

std::vector<float> readWhole(vireo::Stream* s, std::size_t floats) {
  std::vector<float> data(floats);
  s->readToHost(data.data());
  return data;
}

class TransferConformance : public ::testing::TestWithParam<std::tuple<Shape, int>> {};

TEST_P(TransferConformance, RoundTripsAndViewsMatchCPU) {
  const Shape& shape = std::get<0>(GetParam());
  const int type = std::get<1>(GetParam());
  std::size_t elements = 1;
  for (unsigned e : shape.extents) elements *= e;
  const std::size_t floats = elements * static_cast<std::size_t>(type);

  StreamPtr gpu = makeStream(gpuRuntime(), type, shape.extents);
  StreamPtr cpu = makeStream(cpuRuntime(), type, shape.extents);
  std::vector<float> model = inputValues(floats, 7);

  // Whole stream.
  gpu->writeFromHost(model.data());
  cpu->writeFromHost(model.data());
  EXPECT_EQ(bitDifferences(model, readWhole(gpu.get(), floats)), "") << "whole stream";
  EXPECT_EQ(bitDifferences(model, readWhole(cpu.get(), floats)), "") << "whole stream, cpu";

  // Through each view: its own data back, and the rest of the stream as it
  // was.
  std::uint32_t seed = 100;
  for (const View& view : shape.views) {
    const std::vector<std::size_t> indices = viewElements(shape.extents, view);
    const std::vector<float> data = inputValues(indices.size() * type, ++seed);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      for (int c = 0; c < type; ++c) model[indices[i] * type + c] = data[i * type + c];
    }
    const std::string where = "view starting at " + std::to_string(indices.front()) + " of " +
                              std::to_string(indices.size()) + " elements";
    for (vireo::Stream* s : {gpu.get(), cpu.get()}) {
      StreamPtr v = viewOf(s, view);
      v->writeFromHost(data.data());
      std::vector<float> back(data.size());
      v->readToHost(back.data());
      EXPECT_EQ(bitDifferences(data, back), "") << where << (s == cpu.get() ? ", cpu" : "");
    }
    const std::vector<float> gpuWhole = readWhole(gpu.get(), floats);
    EXPECT_EQ(bitDifferences(model, readWhole(cpu.get(), floats)), "") << where << ", cpu";
    EXPECT_EQ(bitDifferences(readWhole(cpu.get(), floats), gpuWhole), "") << where;
  }

  // Host access: read, change every third float, write back.
  const std::vector<float> changes = inputValues(floats, 99);
  for (vireo::Stream* s : {gpu.get(), cpu.get()}) {
    auto* host = static_cast<float*>(s->beginHostAccess(vireo::AccessRead | vireo::AccessWrite));
    EXPECT_EQ(bitDifferences(model, std::vector<float>(host, host + floats)), "")
        << "host access" << (s == cpu.get() ? ", cpu" : "");
    for (std::size_t i = 0; i < floats; i += 3) host[i] = changes[i];
    s->endHostAccess(vireo::AccessRead | vireo::AccessWrite);
  }
  for (std::size_t i = 0; i < floats; i += 3) model[i] = changes[i];
  EXPECT_EQ(bitDifferences(model, readWhole(cpu.get(), floats)), "") << "after host access, cpu";
  EXPECT_EQ(bitDifferences(model, readWhole(gpu.get(), floats)), "") << "after host access";
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Shape, int>>& info) {
  const int type = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + "_float" +
         (type == 1 ? "" : std::to_string(type));
}

INSTANTIATE_TEST_SUITE_P(AllShapes, TransferConformance,
                         ::testing::Combine(::testing::ValuesIn(kShapes),
                                            ::testing::Values(1, 2, 3, 4)),
                         caseName);

// ---------------------------------------------------------------------------
// Round trips on the GPU back end

using testing_support::domainIndices;
using testing_support::domainView;
using testing_support::pattern;
using testing_support::sameBits;

// A stream of the GPU back end with one field per entry of `types`.
StreamPtr gpuStream(const std::vector<int>& types, const std::vector<unsigned>& extents) {
  return StreamPtr(gpuRuntime()->newStream(static_cast<unsigned>(types.size()), types.data(),
                                           static_cast<unsigned>(extents.size()),
                                           extents.data()));
}

bool translated(vireo::Stream& s) {
  return static_cast<vireo::GPUStream&>(s).usesAddressTranslation();
}

struct RoundTripShape {
  const char* name;
  std::vector<unsigned> extents;  // slowest first
  // Rank 3 and up need address translation, and so does any extent above
  // the device's texture limit (0: the limit plus one).
  bool translated;
};

const RoundTripShape kRoundTripShapes[] = {
    {"1", {1}, false},
    {"10", {10}, false},
    {"8x8", {8, 8}, false},
    {"5x3", {5, 3}, false},
    {"4x5x6", {4, 5, 6}, true},
    {"16x16x16", {16, 16, 16}, true},
    {"4x5x6x2", {4, 5, 6, 2}, true},
    {"3000", {3000}, false},
    {"1x4096", {1, 4096}, false},
    {"limit + 1", {0}, true},
    {"1 x (limit + 1)", {1, 0}, true},
};

TEST(GPUStreamTransfer, WholeStreamsRoundTripBitForBit) {
  for (const RoundTripShape& shape : kRoundTripShapes) {
    for (int type = 1; type <= 4; ++type) {
      SCOPED_TRACE(std::string(shape.name) + " float" + std::to_string(type));
      std::vector<unsigned> extents = shape.extents;
      for (unsigned& e : extents) {
        if (e == 0) e = gpuRuntime()->getMaxTextureExtent() + 1;
      }
      StreamPtr s = gpuStream({type}, extents);
      ASSERT_EQ(translated(*s), shape.translated);
      const std::vector<float> data = pattern(s->getElementCount() * type, 1.5f * type);
      s->writeFromHost(data.data());
      std::vector<float> back(data.size(), 0);
      s->readToHost(back.data());
      EXPECT_TRUE(sameBits(back, data));
    }
  }
}

// Fields whose texels have spare channels, next to other fields: each field
// moves only its own components, and nothing beyond the host buffer.
TEST(GPUStreamTransfer, MultiFieldStreamsKeepEachFieldToItself) {
  const std::vector<std::vector<int>> layouts = {{2, 2}, {1, 3}, {3, 1}, {1, 2, 4, 3}};
  for (const auto& types : layouts) {
    for (const std::vector<unsigned>& extents :
         {std::vector<unsigned>{6, 4}, std::vector<unsigned>{2, 3, 4}}) {
      StreamPtr s = gpuStream(types, extents);
      const std::vector<float> data = pattern(s->getElementCount() * s->getElementSize() / 4, 0.5f);
      s->writeFromHost(data.data());
      std::vector<float> back(data.size(), 0);
      s->readToHost(back.data());
      EXPECT_TRUE(sameBits(back, data)) << types.size() << " fields, rank " << extents.size();
    }
  }
}

// The whole stream written, then the view: the view reads back its own data
// and the whole stream the model of both writes.
TEST(GPUStreamTransfer, DomainViewsMoveOnlyTheirElements) {
  for (const testing_support::DomainCase& c : testing_support::domainCases()) {
    for (int type = 1; type <= 4; ++type) {
      SCOPED_TRACE(std::string(c.name) + " float" + std::to_string(type));
      StreamPtr whole = gpuStream({type}, c.extents);
      StreamPtr part = domainView(*whole, c.min, c.max);
      const std::size_t n = whole->getElementCount();
      const std::vector<std::size_t> indices = domainIndices(c.extents, c.min, c.max);

      const std::vector<float> before = pattern(n * type, 2);
      whole->writeFromHost(before.data());
      const std::vector<float> fresh = pattern(indices.size() * type, -100);
      testing_support::expectViewWriteKeepsTheRest(*whole, *part, indices, type, before, fresh);
    }
  }
}

}  // namespace
}  // namespace conformance
