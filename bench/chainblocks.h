// The chains of the 16- and 64-operation kernels over a range of floats,
// written in the compiler's vector types so that each vector's chain sits in
// registers: the kernels' runs and the perf programs that measure the
// machine's ceiling for them share this one loop. Compile its users with
// -ffp-contract=off: each product and sum is rounded on its own.
#ifndef KESTREL_BENCH_CHAINBLOCKS_H
#define KESTREL_BENCH_CHAINBLOCKS_H

#include <cstddef>
#include <cstring>

#include "bench/kernelcpu.h"

namespace kestrel {

// A vector of each instruction set: AVX-512, AVX2 and the x86-64 baseline.
typedef float Floats16 __attribute__((vector_size(64)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));

// multiplyAddChain<Steps> of each of `floats` floats of `in` into `out`, in
// blocks of Vectors vectors, each step applied to the whole block before the
// next, so that Vectors chains are in flight; each block's input is fetched
// PrefetchBytes ahead (0: not); the floats after the last whole block one at
// a time. A block reads all its input before it writes any: `out` may be
// `in`, or behind it, but not ahead of it inside it.
template <typename Vector, int Vectors, int Steps, int PrefetchBytes>
__attribute__((always_inline)) inline void chainBlocks(const float* in, float* out,
                                                       std::size_t floats) {
  constexpr std::size_t kWidth = sizeof(Vector) / sizeof(float);
  constexpr std::size_t kBlock = Vectors * kWidth;
  constexpr std::size_t kLineFloats = 64 / sizeof(float);
  std::size_t i = 0;
  for (; i + kBlock <= floats; i += kBlock) {
    if (PrefetchBytes > 0) {
      // A prefetch past the end of the input is dropped, never a fault.
      for (std::size_t line = 0; line < kBlock; line += kLineFloats)
        __builtin_prefetch(in + i + PrefetchBytes / sizeof(float) + line);
    }
    Vector x[Vectors], t[Vectors];
#pragma GCC unroll 32
    for (int k = 0; k < Vectors; ++k) {
      std::memcpy(&x[k], in + i + k * kWidth, sizeof(Vector));
      t[k] = x[k] * x[k] + x[k];
    }
#pragma GCC unroll 64
    for (int s = 1; s < Steps; ++s)
#pragma GCC unroll 32
      for (int k = 0; k < Vectors; ++k) t[k] = x[k] * t[k] + t[k];
#pragma GCC unroll 32
    for (int k = 0; k < Vectors; ++k) std::memcpy(out + i + k * kWidth, &t[k], sizeof(Vector));
  }
  for (; i < floats; ++i) out[i] = multiplyAddChain<Steps>(in[i]);
}

}  // namespace kestrel

#endif  // KESTREL_BENCH_CHAINBLOCKS_H
