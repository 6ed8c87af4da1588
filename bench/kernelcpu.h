// The CPU forms of the benchmark kernels. Each walks the output domain run
// by run (vireo::CPURuns) and computes every run in a plain loop the compiler
// vectorises.
#ifndef KESTREL_BENCH_KERNELCPU_H
#define KESTREL_BENCH_KERNELCPU_H

#include "vireo/cpukernel.h"

namespace kestrel {

void copy_float_cpu(vireo::CPUKernel* kernel, void** args);
void copy_float4_cpu(vireo::CPUKernel* kernel, void** args);
void ops1_float_cpu(vireo::CPUKernel* kernel, void** args);
void ops1_float4_cpu(vireo::CPUKernel* kernel, void** args);
void ops16_float_cpu(vireo::CPUKernel* kernel, void** args);
void ops16_float4_cpu(vireo::CPUKernel* kernel, void** args);
void ops64_float_cpu(vireo::CPUKernel* kernel, void** args);
void ops64_float4_cpu(vireo::CPUKernel* kernel, void** args);

// in x (1 + in)^N computed step by step in 32-bit floats, as the kernels do:
// t = in * in + in, then N - 1 times t = in * t + t (N multiply-adds).
// Unrolled whole, so that a loop over elements around it vectorises.
template <int N>
inline float multiplyAddChain(float in) {
  float t = in * in + in;
#pragma GCC unroll 64
  for (int i = 1; i < N; ++i) t = in * t + t;
  return t;
}

}  // namespace kestrel

#endif  // KESTREL_BENCH_KERNELCPU_H
