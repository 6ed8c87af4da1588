// The host model the differential tests check every back end against: plain
// loops over arrays, written for the tests and sharing nothing with the
// runtime. Extents, boxes and indices are slowest first; data are row-major
// over a stream's whole extents, `components` floats per element.
#ifndef KESTREL_TESTS_GPU_DIFFERENTIAL_MODEL_H
#define KESTREL_TESTS_GPU_DIFFERENTIAL_MODEL_H

#include <cstddef>
#include <functional>
#include <vector>

namespace differential {

using Index = std::vector<long long>;

// An absolute box [min, max) of a stream.
struct Box {
  Index min, max;
  std::vector<unsigned> extents() const;
  std::size_t count() const;
};

struct HostStream {
  int components = 1;
  std::vector<unsigned> extents;
  std::vector<float> data;
  std::size_t count() const;
  Box whole() const;
  float* at(const Index& absolute);
  const float* at(const Index& absolute) const;
};

// The box of nested views: each (start, end) is relative to the box before
// it, the first to the whole stream.
Box nestedBox(const std::vector<unsigned>& extents, const std::vector<Index>& starts,
              const std::vector<Index>& ends);

// Calls f with every index of a box of `extents`, relative to the box, in
// row-major order.
void forEachIndex(const std::vector<unsigned>& extents, const std::function<void(const Index&)>& f);

// The elements of a box in host layout, and the reverse.
std::vector<float> readBox(const HostStream& s, const Box& box);
void writeBox(HostStream& s, const Box& box, const std::vector<float>& values);

// The element of input box `in` that output index r (relative to an output
// box of `outExtents`) reads: per dimension, in.min + r * inExtent /
// outExtent rounded down.
Index scaledSource(const Box& in, const std::vector<unsigned>& outExtents, const Index& r);

// Every element of the target (extents `target`, or one element for a
// scalar) folded with `op` over its block of the input box, starting from the
// block's first element in row-major order.
std::vector<float> reduceBox(const HostStream& s, const Box& in,
                             const std::vector<unsigned>& target,
                             const std::function<float(float, float)>& op);

// What a flush of denormals to zero makes of v.
float flushed(float v);

}  // namespace differential

#endif  // KESTREL_TESTS_GPU_DIFFERENTIAL_MODEL_H
