/*
 * Prepares a test's buffers and judges its result on the host. The expected values are computed
 * from the source buffer itself, so fillSources must run before the tests, poisonResult before
 * each test and checkResult after it, all on the same buffers.
 */
#include "bench/checks.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/reference.h"

namespace kestrel {

void fillSources(const HostBuffers& buffers) {
  fillSourcePattern(static_cast<float*>(buffers.floatSource), kFloatBufferBytes / sizeof(float));
  fillSourcePattern(static_cast<float*>(buffers.float4Source), kFloat4BufferBytes / sizeof(float));
}

namespace {
std::size_t floatCount(const BenchTest& t) {
  // Widening the first factor makes the whole product a size_t: an extent of 1024 gives 1048576
  // floats, or 4194304 for float4.
  return static_cast<std::size_t>(t.extent) * t.extent * (t.float4 ? 4 : 1);
}
}  // namespace

void poisonResult(const BenchTest& test, const HostBuffers& buffers) {
  float* result = static_cast<float*>(test.float4 ? buffers.float4Result : buffers.floatResult);
  const std::size_t n = floatCount(test);
  for (std::size_t i = 0; i < n; ++i) result[i] = std::nanf("");
}

bool checkResult(const BenchTest& test, const HostBuffers& buffers, std::uint32_t ulps) {
  const auto* source =
      static_cast<const float*>(test.float4 ? buffers.float4Source : buffers.floatSource);
  const auto* result =
      static_cast<const float*>(test.float4 ? buffers.float4Result : buffers.floatResult);
  const std::size_t n = floatCount(test);
  const bool transfer = test.shape == Shape::Download || test.shape == Shape::Readback;
  // The copy is already the answer for a transfer; for a kernel each float is then replaced by its
  // reference value, whatever the element type.
  std::vector<float> expected(source, source + n);
  if (!transfer) {
    for (float& v : expected) v = referenceComponent(test.kernelId, v);
  }
  const Mismatch m = compareFloats(result, expected.data(), n, transfer ? 0 : ulps);
  if (m.badCount == 0) return true;
  const int comps = test.float4 ? 4 : 1;
  // The index counts floats, not elements: for float4 at extent 1024, index 4102 is element 1025,
  // component 2, so row 1, column 1.
  const std::size_t element = m.firstIndex / comps;
  std::fprintf(stderr,
               "kestrel: test %d %s: wrong result at element %zu (row %zu, column %zu, "
               "component %zu): got %.9g, expected %.9g; %zu of %zu values wrong\n",
               test.number, test.name, element, element / test.extent, element % test.extent,
               m.firstIndex % comps, m.got, m.expected, m.badCount, n);
  std::fflush(stderr);
  return false;
}

}  // namespace kestrel
