#include "bench/kernelcpu.h"

namespace kestrel {
namespace {

// Runs `op` on every element: args[0] is the input stream, args[1] the
// output stream; Comps floats per element.
template <int Comps, typename Op>
void forEachElement(vireo::CPUKernel* kernel, void** args, Op op) {
  auto* in = static_cast<vireo::StreamInterface*>(args[0]);
  auto* out = static_cast<vireo::StreamInterface*>(args[1]);
  do {
    const float* p = static_cast<const float*>(kernel->argElement(in));
    float* q = static_cast<float*>(kernel->argElement(out));
    // Load every component before storing any: p and q may alias, and the
    // components' chains are independent, so the compiler can interleave them.
    float v[Comps];
    for (int c = 0; c < Comps; ++c) v[c] = p[c];
    for (int c = 0; c < Comps; ++c) v[c] = op(v[c]);
    for (int c = 0; c < Comps; ++c) q[c] = v[c];
  } while (kernel->advancePosition());
}

float copy(float v) { return v; }
float twice(float v) { return v + v; }

}  // namespace

void copy_float_cpu(vireo::CPUKernel* k, void** args) { forEachElement<1>(k, args, copy); }
void copy_float4_cpu(vireo::CPUKernel* k, void** args) { forEachElement<4>(k, args, copy); }
void ops1_float_cpu(vireo::CPUKernel* k, void** args) { forEachElement<1>(k, args, twice); }
void ops1_float4_cpu(vireo::CPUKernel* k, void** args) { forEachElement<4>(k, args, twice); }
void ops16_float_cpu(vireo::CPUKernel* k, void** args) {
  forEachElement<1>(k, args, multiplyAddChain<8>);
}
void ops16_float4_cpu(vireo::CPUKernel* k, void** args) {
  forEachElement<4>(k, args, multiplyAddChain<8>);
}
void ops64_float_cpu(vireo::CPUKernel* k, void** args) {
  forEachElement<1>(k, args, multiplyAddChain<32>);
}
void ops64_float4_cpu(vireo::CPUKernel* k, void** args) {
  forEachElement<4>(k, args, multiplyAddChain<32>);
}

}  // namespace kestrel
