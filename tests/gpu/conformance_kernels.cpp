#include "tests/gpu/conformance_kernels.h"

#include <array>
#include <memory>
#include <string>

#include "vireo/cpukernel.h"

namespace conformance {
namespace {

// The GPU targets every kernel here has a form for, in table order; every
// form of a kernel has the same input lists, only the texts differ. Each
// back end picks its own target and hands it texture coordinates its own
// way (OpenGL: texel units on rectangle textures; Direct3D: normalised
// coordinates on 2-D textures), so each text samples with the coordinates
// as given and the texts of one kernel compute the same values.
constexpr std::array<const char*, 2> kTargets = {"arb", "ps20"};
constexpr std::size_t kARB = 0;
using Texts = std::array<const char*, kTargets.size()>;
using Forms = std::array<vireo::GPUKernelDescriptor, kTargets.size()>;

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

// ---------------------------------------------------------------------------
// Sum reduction
//
// The descriptor names global entries only. The core feeds every reduction
// draw of factor f from them: samplers 0 and 1, output 0 and interpolants 0
// to f - 1, bound so that the last coordinate set alone may belong to
// another texture:
//   - a main draw, and the first slop draw of an axis, read f elements of
//     the source: samplers [source, source];
//   - an accumulating slop draw reads f - 1 source elements on sets 0 to
//     f - 2 and the slop buffer's running value on set f - 1: samplers
//     [source, slop buffer];
//   - the end of an axis adds the slop buffer (set 1) to the result (set 0):
//     samplers [result, slop buffer], factor 2.
// So the factor-f program reads sets 0 to f - 2 from texture 0 and set f - 1
// from texture 1, and every draw sums the right f values. Both texts add in
// the same order: the texel of set 0, then those of sets 1 to f - 2, then
// that of set f - 1.
std::string sumProgram(std::size_t target, int factor) {
  const std::string last = std::to_string(factor - 1);
  if (target == kARB) {
    std::string text =
        "!!ARBfp1.0\n"
        "TEMP sum, v;\n"
        "TEX sum, fragment.texcoord[0], texture[0], RECT;\n";
    for (int j = 1; j < factor - 1; ++j) {
      text += "TEX v, fragment.texcoord[" + std::to_string(j) + "], texture[0], RECT;\n";
      text += "ADD sum, sum, v;\n";
    }
    text += "TEX v, fragment.texcoord[" + last + "], texture[1], RECT;\n";
    text += "ADD result.color, sum, v;\n";
    text += "END\n";
    return text;
  }
  std::string text = "ps_2_0\n";
  for (int j = 0; j < factor; ++j) text += "dcl t" + std::to_string(j) + ".xy\n";
  text +=
      "dcl_2d s0\n"
      "dcl_2d s1\n"
      "texld r0, t0, s0\n";
  for (int j = 1; j < factor - 1; ++j) {
    text += "texld r1, t" + std::to_string(j) + ", s0\n";
    text += "add r0, r0, r1\n";
  }
  text += "texld r1, t" + last + ", s1\n";
  text +=
      "add r0, r0, r1\n"
      "mov oC0, r0\n";
  return text;
}

// The descriptors point into `texts`: the object is never copied or moved.
struct SumReduction {
  std::array<std::vector<std::string>, kTargets.size()> texts;
  Forms forms;

  SumReduction(const SumReduction&) = delete;
  SumReduction& operator=(const SumReduction&) = delete;
  explicit SumReduction(int maxFactor) {
    for (std::size_t t = 0; t < kTargets.size(); ++t) {
      for (int f = 2; f <= maxFactor; ++f) texts[t].push_back(sumProgram(t, f));
      for (int f = 2; f <= maxFactor; ++f) {
        vireo::GPUPass pass{texts[t][static_cast<std::size_t>(f - 2)].c_str(), {},
                            {{0, 0}, {0, 1}}, {}, {{0, 0}}};
        for (int j = 0; j < f; ++j) pass.interpolants.push_back({0, j});
        forms[t].techniques.push_back({f, false, false, {pass}});
      }
    }
  }
};

// args[0] is the input stream, args[1] the target: inside a reduction
// argElement of the target answers the accumulator.
template <int Components>
void sumCPU(vireo::CPUKernel* kernel, void** args) {
  auto* in = static_cast<vireo::StreamInterface*>(args[0]);
  auto* target = static_cast<vireo::StreamInterface*>(args[1]);
  do {
    const float* p = static_cast<const float*>(kernel->argElement(in));
    float* sum = static_cast<float*>(kernel->argElement(target));
    for (int c = 0; c < Components; ++c) sum[c] += p[c];
  } while (kernel->advancePosition());
}

constexpr std::array<vireo::CPUKernelFunction, 4> kIteratorCopyCPU = {
    iteratorCopyCPU<1, 1>, iteratorCopyCPU<2, 1>, iteratorCopyCPU<3, 1>, iteratorCopyCPU<4, 1>};
constexpr std::array<vireo::CPUKernelFunction, 2> kIteratorPairCPU = {iteratorCopyCPU<1, 2>,
                                                                      iteratorCopyCPU<2, 2>};
constexpr std::array<vireo::CPUKernelFunction, 4> kSumCPU = {sumCPU<1>, sumCPU<2>, sumCPU<3>,
                                                             sumCPU<4>};

std::vector<const void*> table(const Forms& forms, vireo::CPUKernelFunction function) {
  std::vector<const void*> entries;
  for (std::size_t t = 0; t < kTargets.size(); ++t) {
    entries.push_back(kTargets[t]);
    entries.push_back(&forms[t]);
  }
  entries.insert(entries.end(),
                 {"cpu", reinterpret_cast<const void*>(function), nullptr, nullptr});
  return entries;
}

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

std::vector<const void*> sumReductionTable(int components, int maxFactor) {
  static const auto reductions = [] {
    std::array<std::unique_ptr<const SumReduction>, 7> all;
    for (int f = 2; f <= 8; ++f) all[static_cast<std::size_t>(f - 2)].reset(new SumReduction(f));
    return all;
  }();
  const SumReduction& reduction = *reductions.at(static_cast<std::size_t>(maxFactor - 2));
  return table(reduction.forms, kSumCPU.at(components - 1));
}

}  // namespace conformance
