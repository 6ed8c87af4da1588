#include "tests/gpu/conformance.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "runtime/cpu/cpuruntime.h"

namespace conformance {
namespace {

vireo::GPURuntime* gGPU = nullptr;
vireo::Runtime* gCPU = nullptr;

// Makes both runtimes before the first test and destroys them after the
// last, so that the GPU runtime's context goes before the platform layer's
// own state does at exit.
class RuntimesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gCPU = new vireo::CPURuntime();
    // The suite compares the GPU core's work: a runtime that is not a GPU
    // runtime is not one it tests.
    vireo::Runtime* runtime = gpuBackEnd().create();
    gGPU = dynamic_cast<vireo::GPURuntime*>(runtime);
    if (gGPU == nullptr) delete runtime;
    ASSERT_NE(gGPU, nullptr) << "the " << gpuBackEnd().title
                             << " back end did not start on this driver";
  }
  void TearDown() override {
    delete gGPU;
    delete gCPU;
    gGPU = nullptr;
    gCPU = nullptr;
  }
};

// Registered during static initialization, before the tests run. Googletest owns the environment
// and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new RuntimesEnvironment);

}  // namespace

vireo::GPURuntime* gpuRuntime() { return gGPU; }
vireo::Runtime* cpuRuntime() { return gCPU; }

StreamPtr makeStream(vireo::Runtime* runtime, int type, const std::vector<unsigned>& extents) {
  const int types[1] = {type};
  return StreamPtr(runtime->newStream(1, types, static_cast<unsigned>(extents.size()),
                                      extents.data()));
}

KernelPtr makeKernel(vireo::Runtime* runtime, const std::vector<const void*>& table) {
  return KernelPtr(runtime->newKernel(table.data()));
}

const std::vector<float>& specialValues() {
  static const std::vector<float> values = {
      1.0f,
      -1.0f,
      0.5f,
      1e10f,
      3e38f,
      1e-30f,
      floatOf(0x00000001u),  // the smallest denormal
      floatOf(0x807fffffu),  // the largest denormal, negative
      1e-40f,                // a denormal
      -1e-44f,               // a denormal
      0.0f,
      -0.0f,
      -0.5f,
      -1e10f,
      -3e38f,
      -1e-30f,
      2.0f,
      0.1f,
      3.14159265f,
      -7.25f,
      1e-5f,
      65504.0f,
      -0.999f,
      floatOf(0x00800000u),  // the smallest normal
  };
  return values;
}

std::vector<float> inputValues(std::size_t count, std::uint32_t seed) {
  const std::vector<float>& special = specialValues();
  std::vector<float> values(count);
  // A xorshift state of zero would stay zero for good; adding 1 keeps seed 0 from producing it.
  std::uint32_t state = seed * 2654435761u + 1u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t slot = i % 64;
    if (slot < special.size()) {
      // The 24 special values fill slots 0 to 23 of every 64 and draw nothing from the generator;
      // slots 24 to 63 are random.
      values[i] = special[slot];
      continue;
    }
    // Sign, a random mantissa and a binary exponent from -20 to 4: small
    // enough that most multiply-add chains stay finite.
    const std::uint32_t r = next();
    // The low 23 bits divided by 2^23 give a mantissa from 1 up to but not including 2, exact in a
    // float.
    const float mantissa = 1.0f + static_cast<float>(r & 0x7fffffu) / 8388608.0f;
    // For example, r >> 23 = 30 leaves 5 after the modulo, an exponent of -15.
    const int exponent = static_cast<int>((r >> 23) % 25u) - 20;
    values[i] = std::ldexp((r >> 31) != 0 ? -mantissa : mantissa, exponent);
  }
  return values;
}

std::string describe(float v) {
  char text[64];
  // Nine significant digits are enough to tell any two different floats apart.
  std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(v), bitsOf(v));
  return text;
}

std::string bitDifferences(const std::vector<float>& expected, const std::vector<float>& actual,
                           std::size_t limit) {
  std::ostringstream out;
  std::size_t shown = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    // Comparing bits makes 0 and -0 differ and lets identical NaNs match, the reverse of what ==
    // would say.
    if (bitsOf(expected[i]) == bitsOf(actual[i])) continue;
    ++total;
    if (shown < limit) {
      out << "[" << i << "] " << describe(expected[i]) << " != " << describe(actual[i]) << "\n";
      ++shown;
    }
  }
  if (expected.size() != actual.size()) out << "sizes differ\n";
  // Appears only when the limit cut the list: 10 differences with a limit of 8 print eight lines
  // and then the total of 10.
  if (total > shown) out << "... " << total << " floats differ in all\n";
  return out.str();
}

}  // namespace conformance
