#include "tests/gpu/testkernels.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "vireo/cpukernel.h"

namespace testkernels {
namespace {

using vireo::GPUPass;

float* elementOf(vireo::CPUKernel* kernel, void* arg) {
  return static_cast<float*>(kernel->argElement(static_cast<vireo::StreamInterface*>(arg)));
}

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
// So the factor-f program combines sets 0 to f - 2 from texture 0 and set f - 1
// from texture 1, and every draw folds the right f values. Both texts combine
// in the same order: the texel of set 0, then those of sets 1 to f - 2, then
// that of set f - 1.
std::string reductionProgram(std::size_t target, char op, int factor) {
  const std::string last = std::to_string(factor - 1);
  if (target == kARB) {
    const std::string instr = op == '+' ? "ADD" : "MIN";
    std::string text =
        "!!ARBfp1.0\n"
        "TEMP acc, v;\n"
        "TEX acc, fragment.texcoord[0], texture[0], RECT;\n";
    for (int j = 1; j < factor - 1; ++j) {
      text += "TEX v, fragment.texcoord[" + std::to_string(j) + "], texture[0], RECT;\n";
      text += instr + " acc, acc, v;\n";
    }
    text += "TEX v, fragment.texcoord[" + last + "], texture[1], RECT;\n";
    text += instr + " result.color, acc, v;\n";
    text += "END\n";
    return text;
  }
  const std::string instr = op == '+' ? "add" : "min";
  std::string text = "ps_2_0\n";
  for (int j = 0; j < factor; ++j) text += "dcl t" + std::to_string(j) + ".xy\n";
  text +=
      "dcl_2d s0\n"
      "dcl_2d s1\n"
      "texld r0, t0, s0\n";
  for (int j = 1; j < factor - 1; ++j) {
    text += "texld r1, t" + std::to_string(j) + ", s0\n";
    text += instr + " r0, r0, r1\n";
  }
  text += "texld r1, t" + last + ", s1\n";
  text += instr + " r0, r0, r1\n";
  text += "mov oC0, r0\n";
  return text;
}

// The descriptors point into `texts`: never copied or moved.
struct Reduction {
  std::array<std::vector<std::string>, kTargets.size()> texts;
  Forms forms;

  Reduction(const Reduction&) = delete;
  Reduction& operator=(const Reduction&) = delete;
  Reduction(char op, int maxFactor) {
    for (std::size_t t = 0; t < kTargets.size(); ++t) {
      for (int f = 2; f <= maxFactor; ++f) texts[t].push_back(reductionProgram(t, op, f));
      for (int f = 2; f <= maxFactor; ++f) {
        GPUPass pass{texts[t][static_cast<std::size_t>(f - 2)].c_str(), {}, {{0, 0}, {0, 1}},
                     {}, {{0, 0}}};
        for (int j = 0; j < f; ++j) pass.interpolants.push_back({0, j});
        forms[t].techniques.push_back({f, false, false, {pass}});
      }
    }
  }
};

template <char Op, int C>
void reduceCPU(vireo::CPUKernel* kernel, void** args) {
  do {
    const float* p = elementOf(kernel, args[0]);
    float* acc = elementOf(kernel, args[1]);
    for (int c = 0; c < C; ++c) {
      if (Op == '+') {
        acc[c] += p[c];
      } else if (p[c] < acc[c]) {
        acc[c] = p[c];
      }
    }
  } while (kernel->advancePosition());
}

template <char Op>
constexpr std::array<vireo::CPUKernelFunction, 4> kReduceCPU = {
    reduceCPU<Op, 1>, reduceCPU<Op, 2>, reduceCPU<Op, 3>, reduceCPU<Op, 4>};

}  // namespace

std::vector<const void*> table(const Forms& forms, vireo::CPUKernelFunction function) {
  std::vector<const void*> entries;
  for (std::size_t t = 0; t < kTargets.size(); ++t) {
    entries.push_back(kTargets[t]);
    entries.push_back(&forms[t]);
  }
  // Every test kernel's CPU form keeps no state between elements; maps may
  // run it on several threads (reductions never do).
  entries.insert(entries.end(), {"cpu", reinterpret_cast<const void*>(function), "cpu-parallel",
                                 reinterpret_cast<const void*>(function), nullptr, nullptr});
  return entries;
}

std::vector<const void*> reductionTable(char op, int components, int maxFactor) {
  static std::map<std::pair<char, int>, std::unique_ptr<const Reduction>> reductions;
  std::unique_ptr<const Reduction>& r = reductions[{op, maxFactor}];
  if (!r) r.reset(new Reduction(op, maxFactor));
  const auto& functions = op == '+' ? kReduceCPU<'+'> : kReduceCPU<'m'>;
  return table(r->forms, functions.at(static_cast<std::size_t>(components - 1)));
}

}  // namespace testkernels
