// The benchmark kernels' arithmetic as plain host loops over whole arrays of
// floats, with no runtime in between (the chain is the benchmark's
// multiplyAddChain): the references the runtime's CPU kernels are measured
// against. Every component of every
// element gets the same operation, so a float4 stream of n elements is a
// loop over 4 n floats. No fused multiply-add anywhere (both units are
// compiled with -ffp-contract=off).
#ifndef KESTREL_PERF_KERNEL_LOOPS_H
#define KESTREL_PERF_KERNEL_LOOPS_H

#include <cstddef>

#include "bench/kernelcpu.h"

namespace perf {

// out[i] = op(in[i]) for i < floats; in and out do not overlap.
using LoopFunction = void (*)(const float* in, float* out, std::size_t floats);

// One float at a time: compiled without the vectoriser and without turning
// the copy into a library call.
struct ScalarLoops {
  static void copy(const float* in, float* out, std::size_t floats);
  static void ops1(const float* in, float* out, std::size_t floats);
  static void ops16(const float* in, float* out, std::size_t floats);
  static void ops64(const float* in, float* out, std::size_t floats);
};

// The same loops written for the compiler to vectorise, at the widest vector
// width the processor has (AVX-512, AVX2 or the x86-64 baseline, chosen when
// the program loads, as for the benchmark's CPU kernels).
struct VectorLoops {
  static void copy(const float* in, float* out, std::size_t floats);
  static void ops1(const float* in, float* out, std::size_t floats);
  static void ops16(const float* in, float* out, std::size_t floats);
  static void ops64(const float* in, float* out, std::size_t floats);
};

}  // namespace perf

#endif  // KESTREL_PERF_KERNEL_LOOPS_H
