// Compiled with -ffp-contract=off (bench/CMakeLists.txt): the reference
// rounds every multiply and every add.
#include "bench/reference.h"

#include <cmath>
#include <cstring>

namespace kestrel {

void fillSourcePattern(float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Runs from 0.5 to 0.5 + 1020/2048 = 0.998046875 and repeats every 1021 elements. Each value
    // is a multiple of 1/2048, so float holds it exactly.
    values[i] = 0.5f + static_cast<float>(i % 1021) / 2048.0f;
  }
}

int multiplyAddChainLength(KernelId k) {
  switch (k) {
    case KernelId::Ops16Float:
    case KernelId::Ops16Float4:
      return 8;
    case KernelId::Ops64Float:
    case KernelId::Ops64Float4:
      return 32;
    default:
      return 0;
  }
}

float referenceComponent(KernelId k, float in) {
  switch (k) {
    case KernelId::CopyFloat:
    case KernelId::CopyFloat4:
      return in;
    case KernelId::Ops1Float:
    case KernelId::Ops1Float4:
      return in + in;
    default:
      break;
  }
  const int steps = multiplyAddChainLength(k);
  // This is the first step of the chain, so the loop starts at 1. Each step scales t by 1 + in: an
  // input of 0.5 gives 0.75, then 1.125.
  float product = in * in;
  float t = product + in;
  for (int i = 1; i < steps; ++i) {
    product = in * t;
    t = product + t;
  }
  return t;
}

std::uint32_t fusedUlpBound(KernelId k) {
  // Gives 16 for a chain of 8 and 64 for a chain of 32; a bound of 0 demands identical bits.
  return 2u * static_cast<std::uint32_t>(multiplyAddChainLength(k));
}

namespace {

// Floats in the order of their values, as unsigned integers.
std::uint32_t orderedBits(float f) {
  // Inverting negative values puts larger magnitudes lower, and setting the top bit puts positive
  // ones above them. -0 and +0 become neighbours, one apart.
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

bool withinUlps(float got, float expected, std::uint32_t ulps) {
  // Must come first: a NaN's bits would otherwise yield an ordinary distance.
  if (std::isnan(got) || std::isnan(expected)) return false;
  const std::uint32_t a = orderedBits(got);
  const std::uint32_t b = orderedBits(expected);
  return (a > b ? a - b : b - a) <= ulps;
}

}  // namespace

Mismatch compareFloats(const float* got, const float* expected, std::size_t count,
                       std::uint32_t ulps) {
  Mismatch m;
  for (std::size_t i = 0; i < count; ++i) {
    if (withinUlps(got[i], expected[i], ulps)) continue;
    if (m.badCount == 0) {
      m.firstIndex = i;
      m.got = got[i];
      m.expected = expected[i];
    }
    ++m.badCount;
  }
  return m;
}

}  // namespace kestrel
