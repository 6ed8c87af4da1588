// The eight benchmark kernels, called like functions with two stream handles
// (the input, then the output). Each is a map over the output's domain.
#ifndef KESTREL_BENCH_KERNELS_H
#define KESTREL_BENCH_KERNELS_H

#include "bench/shadertexts.h"
#include "vireo/vxr.h"

namespace kestrel {

// out = in
void copy_float(vireo::StreamHandle in, vireo::StreamHandle out);
void copy_float4(vireo::StreamHandle in, vireo::StreamHandle out);
// out = in + in
void ops1_float(vireo::StreamHandle in, vireo::StreamHandle out);
void ops1_float4(vireo::StreamHandle in, vireo::StreamHandle out);
// t = in * in + in, then 7 times t = in * t + t; out = t (per component)
void ops16_float(vireo::StreamHandle in, vireo::StreamHandle out);
void ops16_float4(vireo::StreamHandle in, vireo::StreamHandle out);
// t = in * in + in, then 31 times t = in * t + t; out = t (per component)
void ops64_float(vireo::StreamHandle in, vireo::StreamHandle out);
void ops64_float4(vireo::StreamHandle in, vireo::StreamHandle out);

using BenchKernel = void (*)(vireo::StreamHandle in, vireo::StreamHandle out);

// The kernel's CPU form: the function the CPU back end runs.
vireo::CPUKernelFunction cpuFunction(KernelId k);

// The kernel's target table: ("fp30", "fp40", "arb", "ps20", "ps2b", "ps2a",
// "ps30") with descriptors, ("cpu", the CPU function), ("cpu-parallel", the
// same function: it may run on several threads), then a null pair.
// Complete from the kernel's first call on; all null before it.
vireo::KernelTargetTable targetTable(KernelId k);

}  // namespace kestrel

#endif  // KESTREL_BENCH_KERNELS_H
