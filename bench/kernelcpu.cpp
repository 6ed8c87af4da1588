#include "bench/kernelcpu.h"

#include <cstdint>

#include "bench/chainblocks.h"

namespace kestrel {
namespace {

// One run of n elements of Comps floats: out[i] = op(in[i]) per component.
// Each element is loaded whole before it is stored, as the element-by-element
// walk does, so an output that shares the input's data gets the same values.
// The loop is plain so that the compiler vectorises it; no fused
// multiply-add (compiled with -ffp-contract=off): each step rounds the
// product, then the sum, as the GPU back ends do.
template <int Comps, float (*Op)(float)>
__attribute__((always_inline)) inline void runOf(const float* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    float v[Comps];
    for (int c = 0; c < Comps; ++c) v[c] = in[Comps * i + c];
    for (int c = 0; c < Comps; ++c) v[c] = Op(v[c]);
    for (int c = 0; c < Comps; ++c) out[Comps * i + c] = v[c];
  }
}

float copy(float v) { return v; }
float twice(float v) { return v + v; }

// A chain's steps depend on each other, so a loop that finishes one vector's
// chain before it starts the next waits out every step's latency: the chains
// advance in blocks of vectors (chainBlocks, laid out as chainShape says).
// Every float still gets the steps of multiplyAddChain in their order, so the
// values are the same.

// A block reads all its elements before it writes any. An output that starts
// inside the input, past its first float, is read back by later elements of
// the element-by-element walk; only an element-by-element loop gives those.
template <int Comps, int Steps, typename Vector, int Vectors, int PrefetchBytes>
__attribute__((always_inline)) inline void chainRun(const float* in, float* out, std::size_t n) {
  const auto from = reinterpret_cast<std::uintptr_t>(in);
  const auto to = reinterpret_cast<std::uintptr_t>(out);
  if (to > from && to < from + Comps * n * sizeof(float)) {
    runOf<Comps, multiplyAddChain<Steps>>(in, out, n);
  } else {
    chainBlocks<Vector, Vectors, Steps, PrefetchBytes>(in, out, Comps * n);
  }
}

// The kernels' runs, for a given instruction set and its vector type.
template <int Comps, float (*Op)(float)>
struct Elementwise {
  template <InstructionSet, typename>
  __attribute__((always_inline)) static void run(const float* in, float* out, std::size_t n) {
    runOf<Comps, Op>(in, out, n);
  }
};
template <int Comps, int Steps>
struct Chain {
  template <InstructionSet Set, typename Vector>
  __attribute__((always_inline)) static void run(const float* in, float* out, std::size_t n) {
    constexpr ChainShape kShape = chainShape(Set, Steps);
    chainRun<Comps, Steps, Vector, kShape.vectors, kShape.prefetchBytes>(in, out, n);
  }
};

// Each run is compiled once per instruction set, with chains laid out as
// chainShape says for it. IEEE multiplies and adds round the same at
// every vector width, so the results do not depend on the set.
template <class Kernel>
__attribute__((target("avx512f"))) void runAVX512(const float* in, float* out, std::size_t n) {
  Kernel::template run<InstructionSet::AVX512, Floats16>(in, out, n);
}
template <class Kernel>
__attribute__((target("avx2"))) void runAVX2(const float* in, float* out, std::size_t n) {
  Kernel::template run<InstructionSet::AVX2, Floats8>(in, out, n);
}
template <class Kernel>
void runBaseline(const float* in, float* out, std::size_t n) {
  Kernel::template run<InstructionSet::Baseline, Floats4>(in, out, n);
}

struct RunSet {
  RunFunction avx512, avx2, baseline;
};
template <class Kernel>
constexpr RunSet runSet() {
  return {runAVX512<Kernel>, runAVX2<Kernel>, runBaseline<Kernel>};
}

// By KernelId.
constexpr RunSet kRuns[kKernelCount] = {
    runSet<Elementwise<1, copy>>(), runSet<Elementwise<4, copy>>(),
    runSet<Elementwise<1, twice>>(), runSet<Elementwise<4, twice>>(),
    runSet<Chain<1, 8>>(),           runSet<Chain<4, 8>>(),
    runSet<Chain<1, 32>>(),          runSet<Chain<4, 32>>(),
};

InstructionSet widest() {
  static const InstructionSet set = processorHas(InstructionSet::AVX512) ? InstructionSet::AVX512
                                    : processorHas(InstructionSet::AVX2) ? InstructionSet::AVX2
                                                                         : InstructionSet::Baseline;
  return set;
}

// Walks the output domain (or the caller's band of it) run by run:
// args[0] is the input stream, args[1] the output stream.
void overRuns(vireo::CPUKernel* kernel, void** args, KernelId k) {
  const RunFunction run = runFunction(k, widest());
  vireo::CPURuns runs(kernel, args[0], args[1]);
  while (runs.next()) run(runs.at<const float>(0), runs.at<float>(1), runs.count());
}

}  // namespace

bool processorHas(InstructionSet set) {
  __builtin_cpu_init();
  switch (set) {
    case InstructionSet::AVX512: return __builtin_cpu_supports("avx512f");
    case InstructionSet::AVX2: return __builtin_cpu_supports("avx2");
    case InstructionSet::Baseline: break;
  }
  return true;
}

RunFunction runFunction(KernelId k, InstructionSet set) {
  const RunSet& runs = kRuns[static_cast<int>(k)];
  switch (set) {
    case InstructionSet::AVX512: return runs.avx512;
    case InstructionSet::AVX2: return runs.avx2;
    case InstructionSet::Baseline: break;
  }
  return runs.baseline;
}

void copy_float_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, KernelId::CopyFloat); }
void copy_float4_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, KernelId::CopyFloat4); }
void ops1_float_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, KernelId::Ops1Float); }
void ops1_float4_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, KernelId::Ops1Float4); }
void ops16_float_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, KernelId::Ops16Float); }
void ops16_float4_cpu(vireo::CPUKernel* k, void** args) {
  overRuns(k, args, KernelId::Ops16Float4);
}
void ops64_float_cpu(vireo::CPUKernel* k, void** args) { overRuns(k, args, KernelId::Ops64Float); }
void ops64_float4_cpu(vireo::CPUKernel* k, void** args) {
  overRuns(k, args, KernelId::Ops64Float4);
}

}  // namespace kestrel
