// The sum reduction in every form a back end may ask for.
//
// The CPU back end starts the target at the first element and calls the
// function for the rest. A GPU back end folds the input's texture step by
// step: each step draws with a technique that combines `reductionFactor`
// elements into one. Here there is one technique, of factor 2; a descriptor
// may offer several (technique i for factor i + 2) to take fewer steps.
#include "sum.h"

#include "vireo/cpukernel.h"
#include "vireo/gpudescriptor.h"

#include "descriptor.h"

namespace example {
namespace {

// Inside a reduction, argElement of the target is the running total. The
// walk goes element by element: a reduction's runs would be one element long.
void sumCPU(vireo::CPUKernel* kernel, void** args) {
  auto* in = static_cast<vireo::StreamInterface*>(args[0]);
  auto* total = static_cast<vireo::StreamInterface*>(args[1]);
  do {
    const float v = *static_cast<const float*>(kernel->argElement(in));
    *static_cast<float*>(kernel->argElement(total)) += v;
  } while (kernel->advancePosition());
}

// A reduction step adds the texel of set 0 from texture 0 and that of set 1
// from texture 1: the runtime binds both to the partial result, or the
// second to the elements it set aside when a size does not divide by 2.
constexpr const char* kARBText =
    "!!ARBfp1.0\n"
    "TEMP a, b;\n"
    "TEX a, fragment.texcoord[0], texture[0], RECT;\n"
    "TEX b, fragment.texcoord[1], texture[1], RECT;\n"
    "ADD result.color, a, b;\n"
    "END\n";

constexpr const char* kPS20Text =
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "texld r0, t0, s0\n"
    "texld r1, t1, s1\n"
    "add r0, r0, r1\n"
    "mov oC0, r0\n";

// A reduction's inputs come from the kernel's global entries (argument 0),
// which the runtime sets for every step: samplers 0 and 1, interpolants 0 to
// factor - 1 and output 0.
vireo::GPUKernelDescriptor reductionDescriptor(const char* text) {
  vireo::GPUPass pass;
  pass.shaderText = text;
  pass.samplers = {{0, 0}, {0, 1}};
  pass.interpolants = {{0, 0}, {0, 1}};
  pass.outputs = {{0, 0}};
  return onePassDescriptor(pass, 2);
}

}  // namespace

vireo::KernelTargetTable sumTable() {
  static const vireo::GPUKernelDescriptor arb = reductionDescriptor(kARBText);
  static const vireo::GPUKernelDescriptor ps20 = reductionDescriptor(kPS20Text);
  static const void* const table[] = {
      "arb",  &arb,
      "ps20", &ps20,
      "cpu",  reinterpret_cast<const void*>(&sumCPU),
      nullptr, nullptr,
  };
  return table;
}

}  // namespace example
