#include "bench/kernelcpu.h"

#include <cstddef>

namespace kestrel {
namespace {

// One run of n elements of Comps floats: out[i] = op(in[i]) per component.
// Each element is loaded whole before it is stored, as the element-by-element
// walk does, so an output that shares the input's data gets the same values.
// The loop is plain so that the compiler vectorises it; no fused
// multiply-add (compiled with -ffp-contract=off): each step rounds the
// product, then the sum, as the GPU back ends do.
template <int Comps, float (*Op)(float)>
inline void runOf(const float* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    float v[Comps];
    for (int c = 0; c < Comps; ++c) v[c] = in[Comps * i + c];
    for (int c = 0; c < Comps; ++c) v[c] = Op(v[c]);
    for (int c = 0; c < Comps; ++c) out[Comps * i + c] = v[c];
  }
}

float copy(float v) { return v; }
float twice(float v) { return v + v; }

// Each run function is compiled for AVX-512, AVX2 and the x86-64 baseline;
// the loader picks the widest the processor has. IEEE multiplies and adds
// round the same at every vector width, so the results do not depend on the
// choice. The loader's pick (an ifunc) exists only in ELF programs; a
// Windows build runs the baseline.
#if defined(__ELF__)
#define KESTREL_RUN_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KESTREL_RUN_CLONES
#endif

using RunFunction = void (*)(const float* in, float* out, std::size_t n);

KESTREL_RUN_CLONES void copyFloatRun(const float* in, float* out, std::size_t n) {
  runOf<1, copy>(in, out, n);
}
KESTREL_RUN_CLONES void copyFloat4Run(const float* in, float* out, std::size_t n) {
  runOf<4, copy>(in, out, n);
}
KESTREL_RUN_CLONES void ops1FloatRun(const float* in, float* out, std::size_t n) {
  runOf<1, twice>(in, out, n);
}
KESTREL_RUN_CLONES void ops1Float4Run(const float* in, float* out, std::size_t n) {
  runOf<4, twice>(in, out, n);
}
KESTREL_RUN_CLONES void ops16FloatRun(const float* in, float* out, std::size_t n) {
  runOf<1, multiplyAddChain<8>>(in, out, n);
}
KESTREL_RUN_CLONES void ops16Float4Run(const float* in, float* out, std::size_t n) {
  runOf<4, multiplyAddChain<8>>(in, out, n);
}
KESTREL_RUN_CLONES void ops64FloatRun(const float* in, float* out, std::size_t n) {
  runOf<1, multiplyAddChain<32>>(in, out, n);
}
KESTREL_RUN_CLONES void ops64Float4Run(const float* in, float* out, std::size_t n) {
  runOf<4, multiplyAddChain<32>>(in, out, n);
}

// Walks the output domain run by run: args[0] is the input stream, args[1]
// the output stream.
void overRuns(vireo::CPUKernel* kernel, void** args, RunFunction run) {
  vireo::CPURuns runs(kernel, args[0], args[1]);
  while (runs.next()) run(runs.at<const float>(0), runs.at<float>(1), runs.count());
}

}  // namespace

void copy_float_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, copyFloatRun); }
void copy_float4_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, copyFloat4Run); }
void ops1_float_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, ops1FloatRun); }
void ops1_float4_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, ops1Float4Run); }
void ops16_float_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, ops16FloatRun); }
void ops16_float4_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, ops16Float4Run); }
void ops64_float_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, ops64FloatRun); }
void ops64_float4_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, ops64Float4Run); }

}  // namespace kestrel
