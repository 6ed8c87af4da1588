#include "tests/gpu/conformance_kernels.h"

#include <array>

#include "tests/gpu/testkernels.h"
#include "vireo/cpukernel.h"

namespace conformance {
namespace {

using testkernels::Forms;
using testkernels::kTargets;
using testkernels::table;
using testkernels::Texts;

// ---------------------------------------------------------------------------
// Iterator copies

// The rasteriser spreads each iterator's interpolant over the output; the
// programs write them out unchanged (an output of fewer components keeps the
// first ones). ps_2_0 has no arbitrary swizzles, so its pair programs place
// the components one by one with replicate swizzles.
constexpr Texts kIteratorCopyTexts = {
    "!!ARBfp1.0\n"
    "MOV result.color, fragment.texcoord[0];\n"
    "END\n",
    "ps_2_0\n"
    "dcl t0\n"
    "mov oC0, t0\n"};
constexpr Texts kIteratorPair1Texts = {
    "!!ARBfp1.0\n"
    "MOV result.color.x, fragment.texcoord[0].x;\n"
    "MOV result.color.y, fragment.texcoord[1].x;\n"
    "END\n",
    "ps_2_0\n"
    "dcl t0.x\n"
    "dcl t1.x\n"
    "mov r0, t0.x\n"
    "mov r0.y, t1.x\n"
    "mov oC0, r0\n"};
constexpr Texts kIteratorPair2Texts = {
    "!!ARBfp1.0\n"
    "MOV result.color.xy, fragment.texcoord[0];\n"
    "MOV result.color.zw, fragment.texcoord[1].xyxy;\n"
    "END\n",
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "mov r0.xy, t0\n"
    "mov r0.z, t1.x\n"
    "mov r0.w, t1.y\n"
    "mov oC0, r0\n"};

Forms mapForms(const Texts& texts, const std::vector<vireo::GPUInput>& interpolants,
               vireo::GPUInput output) {
  Forms forms;
  for (std::size_t t = 0; t < kTargets.size(); ++t)
    forms[t] = {{{-1, false, false, {{texts[t], {}, {}, interpolants, {output}}}}}};
  return forms;
}

// args[0 .. Count - 1] are iterators of `Components` floats, args[Count] the
// output: its element is the iterators' elements one after another.
template <int Components, int Count>
void iteratorCopyCPU(vireo::CPUKernel* kernel, void** args) {
  auto* out = static_cast<vireo::StreamInterface*>(args[Count]);
  do {
    float* q = static_cast<float*>(kernel->argElement(out));
    for (int i = 0; i < Count; ++i) {
      auto* it = static_cast<vireo::StreamInterface*>(args[i]);
      const float* p = static_cast<const float*>(kernel->argElement(it));
      for (int c = 0; c < Components; ++c) q[i * Components + c] = p[c];
    }
  } while (kernel->advancePosition());
}

constexpr std::array<vireo::CPUKernelFunction, 4> kIteratorCopyCPU = {
    iteratorCopyCPU<1, 1>, iteratorCopyCPU<2, 1>, iteratorCopyCPU<3, 1>, iteratorCopyCPU<4, 1>};
constexpr std::array<vireo::CPUKernelFunction, 2> kIteratorPairCPU = {iteratorCopyCPU<1, 2>,
                                                                      iteratorCopyCPU<2, 2>};

}  // namespace

std::vector<const void*> iteratorCopyTable(int components) {
  static const Forms forms = mapForms(kIteratorCopyTexts, {{1, 0}}, {2, 0});
  return table(forms, kIteratorCopyCPU.at(components - 1));
}

std::vector<const void*> iteratorPairTable(int components) {
  static const Forms forms[2] = {mapForms(kIteratorPair1Texts, {{1, 0}, {2, 0}}, {3, 0}),
                                 mapForms(kIteratorPair2Texts, {{1, 0}, {2, 0}}, {3, 0})};
  return table(forms[components == 1 ? 0 : 1], kIteratorPairCPU.at(components - 1));
}

}  // namespace conformance
