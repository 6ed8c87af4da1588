// The CPU forms of the benchmark kernels. Each walks the output domain (or,
// on several threads, its band of it) run by run (vireo::CPURuns) and
// computes every run in a plain loop the compiler vectorises; the chains of
// the 16- and 64-operation kernels advance a block of elements step by step.
#ifndef KESTREL_BENCH_KERNELCPU_H
#define KESTREL_BENCH_KERNELCPU_H

#include <cstddef>

#include "bench/shadertexts.h"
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

// The instruction sets each kernel's runs are compiled for. The CPU
// functions use the widest the processor has.
enum class InstructionSet { AVX512, AVX2, Baseline };
bool processorHas(InstructionSet set);

// One run of a kernel: n consecutive elements of `in` to the n of `out`,
// which may share data as an input and an output of a map may.
using RunFunction = void (*)(const float* in, float* out, std::size_t n);
// Kernel k's run as compiled for `set` (call it only where processorHas(set)).
RunFunction runFunction(KernelId k, InstructionSet set);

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
