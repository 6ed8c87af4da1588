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

// How a kernel of `steps` multiply-adds lays out its chains for `set`.
struct ChainShape {
  // Vectors of the set whose chains advance together, step by step.
  int vectors;
  // How far ahead of each block its input is fetched into the caches, in
  // bytes (0: left to the processor).
  int prefetchBytes;
};

// Each step of a chain is a multiply, then an add that needs its product,
// several cycles each: a core keeps its multiply and add units busy only
// with about as many chains in flight as those latencies times the units'
// issue rate, and each chain holds two registers (its input and its value).
// perf/cpupeak measures the rate by count, on data in the caches: with
// AVX-512's 32 registers, 16 chains reach the peak and 20 spill; with the 16
// of AVX2, 12 (some inputs read from memory) beat 8, and 16 spill. A block of
// 16 vectors of 32 steps computes long enough between its loads that the
// processor's own prefetching falls behind on data from memory (16 MiB:
// 0.55 x the peak against 0.76 with its input fetched 2 KiB ahead). The
// 8-step chains of the 16-operation kernels are bound by memory, not
// arithmetic (4 operations per byte moved); there longer blocks and
// prefetches only slowed the loads, and 8 vectors stay.
constexpr ChainShape chainShape(InstructionSet set, int steps) {
  if (steps < 32) return {8, 0};
  switch (set) {
    case InstructionSet::AVX512: return {16, 2048};
    case InstructionSet::AVX2: return {12, 2048};
    case InstructionSet::Baseline: break;
  }
  return {8, 2048};
}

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
