#include "runtime/gpu/gpubase.h"

#include <cstdio>

#include "runtime/check.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "gpubase";
}

void reportFatal(const char* file, int line, const char* message) {
  std::fprintf(stderr, "Vireo Runtime (gpu) - %s(%d): %s\n", file, line, message);
  std::fflush(stderr);
  VXR_PRECONDITION(false);
  exitProcess(1);
}

}  // namespace vireo

namespace vireo {

float texelSampleOffset(float nudge, long long span, unsigned count) {
  if (count == 0) return nudge;
  unsigned long long a = static_cast<unsigned long long>(span < 0 ? -span : span);
  unsigned long long b = count;
  while (b != 0) {  // a = gcd(|span|, count); gcd(0, count) = count
    const unsigned long long r = a % b;
    a = b;
    b = r;
  }
  const float halfStep = 0.5f * static_cast<float>(a) / static_cast<float>(count);
  return halfStep < nudge ? halfStep : nudge;
}

GPUContext::~GPUContext() = default;

unsigned GPUContext::maxOutputsPerPass() { return 1; }

}  // namespace vireo
