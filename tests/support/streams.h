// Helpers for tests that move streams through a runtime: owning pointers for
// runtime objects, float patterns and bit-for-bit comparison, and domain
// views with the linear indices of their elements.
#ifndef KESTREL_TESTS_SUPPORT_STREAMS_H
#define KESTREL_TESTS_SUPPORT_STREAMS_H

#include <cstddef>
#include <memory>
#include <vector>

#include "vireo/vxr.h"

namespace testing_support {

// Drops the reference the runtime handed out with a stream or iterator.
struct ReleaseObject {
  void operator()(vireo::StreamInterface* s) const {
    if (s != nullptr) s->release();
  }
};
// Deletes a kernel through its own destroy().
struct DestroyKernel {
  void operator()(vireo::Kernel* k) const {
    if (k != nullptr) k->destroy();
  }
};
template <typename T>
using Owned = std::unique_ptr<T, ReleaseObject>;
using StreamPtr = Owned<vireo::Stream>;
using IterPtr = Owned<vireo::Iter>;
using KernelPtr = std::unique_ptr<vireo::Kernel, DestroyKernel>;

// `n` distinct normal floats, neither zero nor denormal, so that any
// misplaced or converted value shows; the same seed gives the same floats.
std::vector<float> pattern(std::size_t n, float seed);

// Whether the two hold the same number of floats with the same bit patterns.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b);

// Linear indices of the elements of the domain [min, max) of a stream with
// `extents`, in the domain's row-major order (the order of its host data).
// All three are slowest first.
std::vector<std::size_t> domainIndices(const std::vector<unsigned>& extents,
                                       const std::vector<int>& min, const std::vector<int>& max);

// The view over [min, max) of `s`, corners slowest first (rank 1 to 4).
StreamPtr domainView(vireo::Stream& s, const std::vector<int>& min, const std::vector<int>& max);

// Writes `fresh` through `part`, a view of `whole` whose elements are
// `indices` (as domainIndices gives them) of `type` floats each, while
// `whole` holds `before`. Then expects `whole` to read back `before` with the
// view's elements replaced by `fresh`, and `part` to read back `fresh`, bit
// for bit.
void expectViewWriteKeepsTheRest(vireo::Stream& whole, vireo::Stream& part,
                                 const std::vector<std::size_t>& indices, int type,
                                 const std::vector<float>& before, const std::vector<float>& fresh);

}  // namespace testing_support

#endif  // KESTREL_TESTS_SUPPORT_STREAMS_H
