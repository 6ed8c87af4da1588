// Shared by the differential tests: the back end under test (one per test
// program: cpu, ogl or dx9, from tests/gpu/<back end>/backend.cpp; see
// tests/gpu/testbackend.h), its runtime made once for all tests of the
// program, and owning pointers for runtime objects.
#ifndef KESTREL_TESTS_GPU_DIFFERENTIAL_H
#define KESTREL_TESTS_GPU_DIFFERENTIAL_H

#include <memory>
#include <vector>

#include "tests/gpu/testbackend.h"
#include "vireo/vxr.h"

namespace differential {

// The back end under test.
inline const testing_support::TestBackEnd& backEnd() { return testing_support::testBackEnd(); }

// The back end's runtime, made before the first test and destroyed after the
// last; the tests fail in their set-up when it is null.
vireo::Runtime* runtime();

struct ReleaseObject {
  void operator()(vireo::StreamInterface* s) const {
    if (s != nullptr) s->release();
  }
};
struct DestroyKernel {
  void operator()(vireo::Kernel* k) const {
    if (k != nullptr) k->destroy();
  }
};
using StreamPtr = std::unique_ptr<vireo::Stream, ReleaseObject>;
using KernelPtr = std::unique_ptr<vireo::Kernel, DestroyKernel>;

// A view of `s` from `start` to `end` (relative to s's domain, slowest
// first), through the domain form of s's rank.
StreamPtr makeView(vireo::Stream* s, const std::vector<int>& start, const std::vector<int>& end);

}  // namespace differential

#endif  // KESTREL_TESTS_GPU_DIFFERENTIAL_H
