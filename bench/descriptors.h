// The benchmark kernels' GPU descriptors: 8 kernels x 7 targets, built before
// main runs and never changed.
#ifndef KESTREL_BENCH_DESCRIPTORS_H
#define KESTREL_BENCH_DESCRIPTORS_H

#include "bench/shadertexts.h"
#include "vireo/gpudescriptor.h"

namespace kestrel {

// The descriptor of kernel `k` for kGPUTargets[targetIndex]: one map technique
// (reductionFactor -1, no address translation) with one pass whose text is
// shaderText(k, target), no constants, samplers [(1, 0)], interpolants
// [(1, 0)] and outputs [(2, 0)]. The 56 descriptors are distinct objects.
const vireo::GPUKernelDescriptor& kernelDescriptor(KernelId k, int targetIndex);

}  // namespace kestrel

#endif  // KESTREL_BENCH_DESCRIPTORS_H
