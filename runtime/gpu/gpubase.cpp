/*
 * Provides the GPU layer's error output and the arithmetic for sampling texels at stretched
 * coordinates. reportFatal ends the process, whereas writeGPUMessage returns to its caller. Both
 * sampling functions build on the same greatest common divisor, one to place samples between texel
 * borders and the other to judge whether that margin survives rounding.
 */
#include "runtime/gpu/gpubase.h"

#include <cmath>
#include <cstdarg>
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

void writeGPUMessage(const char* format, ...) {
  std::fputs(kGPUMessagePrefix, stderr);
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fflush(stderr);
}

}  // namespace vireo

namespace vireo {

namespace {

// gcd(|span|, count): the fractions of the positions span * i / count are
// its multiples over count. gcd(0, count) = count.
unsigned long long sampleStepNumerator(long long span, unsigned count) {
  // Euclid's algorithm: span 6 and count 4 give 2, and the positions 0, 1.5, 3 and 4.5 indeed have
  // fractions that are multiples of 2/4.
  unsigned long long a = static_cast<unsigned long long>(span < 0 ? -span : span);
  unsigned long long b = count;
  while (b != 0) {
    const unsigned long long r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

float texelSampleOffset(float nudge, long long span, unsigned count) {
  // In these cases every position has the same fraction, zero, so the caller's nudge suffices.
  // Otherwise half a step centres the samples: span 6 over 4 adds 0.25, giving 0.25, 1.75, 3.25
  // and 4.75, none nearer than 0.25 to a border.
  if (count == 0 || span == 0 || span == static_cast<long long>(count)) return nudge;
  return 0.5f * static_cast<float>(sampleStepNumerator(span, count)) / static_cast<float>(count);
}

bool texelReadsResolve(long long span, unsigned count, unsigned extent, unsigned drawnEnd) {
  if (count == 0 || span == static_cast<long long>(count)) return true;
  const double halfStep =
      0.5 * static_cast<double>(sampleStepNumerator(span, count)) / static_cast<double>(count);
  const double growth = static_cast<double>(span < 0 ? -span : span) / count * drawnEnd;
  // The margin must be at least 2^-20 of the largest coordinate magnitude. Span 2047 over 2048
  // with extent and drawnEnd 2048 has a margin of about 0.00024 against 0.0039, so it is refused.
  return halfStep >= std::ldexp(static_cast<double>(extent) + growth, -20);
}

GPUContext::~GPUContext() = default;

unsigned GPUContext::maxOutputsPerPass() { return 1; }

}  // namespace vireo
