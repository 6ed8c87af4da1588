// The 56 GPU descriptors of the benchmark kernels and the texts they point
// to. Both tables are namespace-scope constants of this file, so they are
// built before main runs; the texts come first in the file and are therefore
// initialised before the descriptors that point into them.
#include "bench/descriptors.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrel {
namespace {

template <typename T>
using PerKernelAndTarget = std::array<std::array<T, kGPUTargetCount>, kKernelCount>;

PerKernelAndTarget<std::string> buildTexts() {
  PerKernelAndTarget<std::string> texts;
  for (int k = 0; k < kKernelCount; ++k) {
    for (int t = 0; t < kGPUTargetCount; ++t) {
      texts[k][t] = shaderText(static_cast<KernelId>(k), kGPUTargets[t]);
    }
  }
  return texts;
}

const PerKernelAndTarget<std::string> kTexts = buildTexts();

// Every kernel is a map of argument 1 (stream_in: field 0 on sampler 0, its
// coordinates on interpolant 0) into argument 2 (stream_out: render target 0).
vireo::GPUKernelDescriptor mapDescriptor(const std::string& text) {
  vireo::GPUPass pass;
  pass.shaderText = text.c_str();
  pass.samplers = {{1, 0}};
  pass.interpolants = {{1, 0}};
  pass.outputs = {{2, 0}};
  vireo::GPUTechnique technique;
  technique.reductionFactor = -1;
  technique.addressTranslation = false;
  technique.fullAddressTranslation = false;
  technique.passes = {pass};
  vireo::GPUKernelDescriptor descriptor;
  descriptor.techniques = {technique};
  return descriptor;
}

PerKernelAndTarget<vireo::GPUKernelDescriptor> buildDescriptors() {
  PerKernelAndTarget<vireo::GPUKernelDescriptor> descriptors;
  for (int k = 0; k < kKernelCount; ++k) {
    for (int t = 0; t < kGPUTargetCount; ++t) descriptors[k][t] = mapDescriptor(kTexts[k][t]);
  }
  return descriptors;
}

const PerKernelAndTarget<vireo::GPUKernelDescriptor> kDescriptors = buildDescriptors();

}  // namespace

const vireo::GPUKernelDescriptor& kernelDescriptor(KernelId k, int targetIndex) {
  const int kernel = static_cast<int>(k);
  if (kernel < 0 || kernel >= kKernelCount) {
    std::fprintf(stderr, "kernelDescriptor: kernel out of range\n");
    std::abort();
  }
  if (targetIndex < 0 || targetIndex >= kGPUTargetCount) {
    std::fprintf(stderr, "kernelDescriptor: target index out of range\n");
    std::abort();
  }
  return kDescriptors[kernel][targetIndex];
}

}  // namespace kestrel
