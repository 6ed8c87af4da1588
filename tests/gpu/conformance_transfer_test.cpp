// Stream transfers on the GPU back end against the CPU back end: float to
// float4 streams stored directly (1-D, 2-D) and with address translation
// (rank 3, and a 1-D extent above the texture limit), written and read
// whole, through domain views and through host access. After every step the
// whole stream must be bit-identical on both back ends and to a host model
// of the same writes: a write through a view changes the view's elements
// and nothing else.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gpu/conformance.h"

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
    // 3000 elements in a 64 x 64 texture: [70, 100) lies inside texel row 1,
    // [100, 2900) runs across rows 1 to 45.
    {"translated1D", {3000}, {{{70}, {100}}, {{100}, {2900}}}},
    // 60 elements in an 8 x 8 texture, element (z, y, x) at linear index
    // 20z + 5y + x: z 1, y 1, x 1..3 is 26..28 inside texel row 3; the
    // second view spans rows 0 to 6.
    {"translatedRank3", {3, 4, 5}, {{{1, 1, 1}, {4, 2, 2}}, {{1, 1, 0}, {4, 3, 3}}}},
};

StreamPtr viewOf(vireo::Stream* s, const View& v) {
  const std::vector<int>& a = v.start;
  const std::vector<int>& b = v.end;
  switch (a.size()) {
    case 1:
      return StreamPtr(s->domain(a[0], b[0]));
    case 2:
      return StreamPtr(s->domain(vireo::int2(a[0], a[1]), vireo::int2(b[0], b[1])));
    case 3:
      return StreamPtr(s->domain(vireo::int3(a[0], a[1], a[2]), vireo::int3(b[0], b[1], b[2])));
    default:
      return StreamPtr(s->domain(vireo::int4(a[0], a[1], a[2], a[3]),
                                 vireo::int4(b[0], b[1], b[2], b[3])));
  }
}

// Linear element indices of the view's elements, in the view's row-major
// order (the order of its host data).
std::vector<std::size_t> viewElements(const std::vector<unsigned>& extents, const View& v) {
  const std::size_t rank = extents.size();
  std::vector<int> lo(rank), hi(rank);  // slowest first
  for (std::size_t d = 0; d < rank; ++d) {
    lo[d] = v.start[rank - 1 - d];
    hi[d] = v.end[rank - 1 - d];
  }
  std::vector<std::size_t> indices;
  std::vector<int> at = lo;
  for (;;) {
    std::size_t linear = 0;
    for (std::size_t d = 0; d < rank; ++d) linear = linear * extents[d] + at[d];
    indices.push_back(linear);
    std::size_t d = rank;
    while (d > 0) {
      --d;
      if (++at[d] < hi[d]) break;
      at[d] = lo[d];
      if (d == 0) return indices;
    }
  }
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

}  // namespace
}  // namespace conformance
