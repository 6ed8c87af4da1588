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

GPUContext::~GPUContext() = default;

unsigned GPUContext::maxOutputsPerPass() { return 1; }

}  // namespace vireo
