// Building a GPU form's descriptor: the example's kernels each run one pass
// in one technique.
#ifndef VIREO_EXAMPLE_DESCRIPTOR_H
#define VIREO_EXAMPLE_DESCRIPTOR_H

#include "vireo/gpudescriptor.h"

namespace example {

// A descriptor of one technique with one pass. reductionFactor is -1 for a
// map, else how many elements the pass combines into one. The runtime
// computes every texture coordinate (no address translation).
inline vireo::GPUKernelDescriptor onePassDescriptor(const vireo::GPUPass& pass,
                                                    int reductionFactor) {
  vireo::GPUTechnique technique;
  technique.reductionFactor = reductionFactor;
  technique.addressTranslation = false;
  technique.fullAddressTranslation = false;
  technique.passes = {pass};
  vireo::GPUKernelDescriptor descriptor;
  descriptor.techniques = {technique};
  return descriptor;
}

}  // namespace example

#endif  // VIREO_EXAMPLE_DESCRIPTOR_H
