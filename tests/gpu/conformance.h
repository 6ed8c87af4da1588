// Shared by the conformance tests of a GPU back end against the CPU back end:
// the back end under test, the two runtimes (one of each per program, alive
// for all its tests), owning pointers for their objects, the input values
// the tests feed both, and float comparisons by bit pattern.
//
// The test bodies are the same for every GPU back end; each conformance
// program links one back end's file (tests/gpu/<back end>/backend.cpp),
// which defines the back end under test (tests/gpu/testbackend.h).
#ifndef KESTREL_TESTS_GPU_CONFORMANCE_H
#define KESTREL_TESTS_GPU_CONFORMANCE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/gpuruntime.h"
#include "tests/gpu/testbackend.h"
#include "tests/support/streams.h"
#include "vireo/vxr.h"

namespace conformance {

// The GPU back end under test.
inline const testing_support::TestBackEnd& gpuBackEnd() { return testing_support::testBackEnd(); }

// The back end's runtime and the CPU runtime, made before the first test
// and destroyed after the last. The GPU one is null when the back end does
// not start on this machine; every test then fails in its set-up.
vireo::GPURuntime* gpuRuntime();
vireo::Runtime* cpuRuntime();

using testing_support::IterPtr;
using testing_support::KernelPtr;
using testing_support::StreamPtr;

// A one-field stream of `type` (1 to 4 floats) with the given extents,
// slowest first.
StreamPtr makeStream(vireo::Runtime* runtime, int type, const std::vector<unsigned>& extents);

// A kernel made from a table of (name, form) pairs ended by a null pair.
KernelPtr makeKernel(vireo::Runtime* runtime, const std::vector<const void*>& table);

inline std::uint32_t bitsOf(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
inline float floatOf(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// The values every transfer and kernel is fed: the special values first
// (1, -1, 0.5, 1e10, 3e38, 1e-30, denormals, 0, -0 and a few ordinary
// numbers), then deterministic pseudo-random ones spread over many binades;
// the special values come back every 64 floats so that every row and every
// component of a wide stream sees them. The same seed gives the same
// values.
std::vector<float> inputValues(std::size_t count, std::uint32_t seed = 1);
// The special values alone.
const std::vector<float>& specialValues();

// Positions of the first `limit` floats whose bit patterns differ, written as
// "[index] expected (bits) != actual (bits)" lines; empty when the two are
// bit-identical. The vectors must have the same size.
std::string bitDifferences(const std::vector<float>& expected, const std::vector<float>& actual,
                           std::size_t limit = 8);

// A float's value and bit pattern, for messages.
std::string describe(float v);

}  // namespace conformance

#endif  // KESTREL_TESTS_GPU_CONFORMANCE_H
