/*
 * Pairs, for the copy, the two arithmetic kernels and the gather, GPU programs for the targets
 * with a CPU function that does the same work, and hands each pair to the runtime as a kernel
 * table. The GPU programs do not depend on the component count, while the CPU function is chosen
 * by it. Both sides read one argument list: a GPU input names an argument counting from one, with
 * zero for the globals, and the CPU functions index args from zero. Results are compared bit for
 * bit, so the two sides must round in the same order.
 */
#include "tests/gpu/differential_kernels.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "tests/gpu/testkernels.h"
#include "vireo/cpukernel.h"
#include "vireo/gpudescriptor.h"

namespace differential {
namespace {

using testkernels::Forms;
using testkernels::kTargets;
using testkernels::table;
using testkernels::Texts;
using vireo::GPUInput;
using vireo::GPUPass;

// The element of a stream argument at the kernel's current position, seen as floats. The pointer
// holds for that position only, so the loops below fetch it again after every advancePosition. The
// argument must have been stored as a StreamInterface pointer, since the cast from void performs
// no adjustment.
float* elementOf(vireo::CPUKernel* kernel, void* arg) {
  return static_cast<float*>(kernel->argElement(static_cast<vireo::StreamInterface*>(arg)));
}

// ---------------------------------------------------------------------------
// Copy

constexpr Texts kPlainCopyTexts = {
    "!!ARBfp1.0\n"
    "TEX result.color, fragment.texcoord[0], texture[0], RECT;\n"
    "END\n",
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "texld r0, t0, s0\n"
    "mov oC0, r0\n"};

// The translating copy. From the output pixel's texel position (global
// interpolant 1) and the output texture width (global constant 0) it forms
// the output's linear index L, splits L into per-dimension indices with the
// running products (globals 1 and 3, whose product is each extent) and the
// reciprocal extents (global 6), correcting a quotient one off, turns them
// into indices relative to the output view (global 4), kills pixels outside
// the view (global 5: extent - 1/2), scales them to the input view
// (constants 9 to 11), and reads the input at its linear index (strides,
// texture size and view origin: the input's stream constants 3, 4, 5),
// split into a texel column and row, corrected the same way.
constexpr Texts kTranslatedCopyTexts = {
    "!!ARBfp1.0\n"
    "PARAM c[12] = { program.local[0..11] };\n"
    "PARAM k = {0.5, 0, 1, -1};\n"
    "TEMP p, t, q, e, d, o, s;\n"
    "FLR p, fragment.texcoord[0];\n"
    "MUL p, p, {1, 1, 0, 0};\n"
    "DP4 t.x, p, c[0];\n"
    "ADD t, t.x, k.x;\n"
    "MUL e, c[1], c[2];\n"
    "ADD e, e, k.x;\n"
    "FLR e, e;\n"
    "MUL q, t, c[2];\n"
    "FLR q, q;\n"
    "ADD d, q, k.x;\n"
    "MUL d, d, c[3];\n"
    "FLR d, d;\n"
    "MUL s, d, e;\n"
    "SUB o, q, s;\n"
    "CMP s, o, e, k.y;\n"
    "ADD o, o, s;\n"
    "SUB s, o, e;\n"
    "CMP s, s, k.y, -e;\n"
    "ADD o, o, s;\n"
    "SUB o, o, c[4];\n"
    "KIL o;\n"
    "SUB s, c[5], o;\n"
    "KIL s;\n"
    "MAD s, o, c[9], c[10];\n"
    "MUL s, s, c[11];\n"
    "FLR s, s;\n"
    "ADD s, s, c[8];\n"
    "DP4 t.x, s, c[6];\n"
    "ADD t.y, t.x, k.x;\n"
    "MUL t.y, t.y, c[7].x;\n"
    "FLR t.y, t.y;\n"
    "MAD t.x, -t.y, c[7].z, t.x;\n"
    "CMP s.x, t.x, k.z, k.y;\n"
    "MAD t.x, s.x, c[7].z, t.x;\n"
    "SUB t.y, t.y, s.x;\n"
    "SUB s.y, t.x, c[7].z;\n"
    "CMP s.y, s.y, k.y, k.z;\n"
    "MAD t.x, -s.y, c[7].z, t.x;\n"
    "ADD t.y, t.y, s.y;\n"
    "ADD t.xy, t, k.x;\n"
    "TEX result.color, t, texture[0], RECT;\n"
    "END\n",
    "ps_2_0\n"
    "def c12, 0.5, 0, 1, -1\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "mov r0, c12.y\n"
    "frc r1.xy, t0\n"
    "add r0.xy, t0, -r1\n"
    "dp4 r1.x, r0, c0\n"
    "add r1, r1.x, c12.x\n"
    "mul r2, c1, c2\n"
    "add r2, r2, c12.x\n"
    "frc r3, r2\n"
    "add r2, r2, -r3\n"
    "mul r3, r1, c2\n"
    "frc r4, r3\n"
    "add r3, r3, -r4\n"
    "add r4, r3, c12.x\n"
    "mul r4, r4, c3\n"
    "frc r5, r4\n"
    "add r4, r4, -r5\n"
    "mad r5, -r4, r2, r3\n"
    "cmp r6, r5, c12.y, r2\n"
    "add r5, r5, r6\n"
    "add r6, r5, -r2\n"
    "cmp r6, r6, -r2, c12.y\n"
    "add r5, r5, r6\n"
    "add r5, r5, -c4\n"
    "texkill r5\n"
    "mov r6, r5.w\n"
    "texkill r6\n"
    "add r6, c5, -r5\n"
    "texkill r6\n"
    "mov r7, r6.w\n"
    "texkill r7\n"
    "mad r6, r5, c9, c10\n"
    "mul r6, r6, c11\n"
    "frc r7, r6\n"
    "add r6, r6, -r7\n"
    "add r6, r6, c8\n"
    "dp4 r7.x, r6, c6\n"
    "add r8.x, r7.x, c12.x\n"
    "mul r8.x, r8.x, c7.x\n"
    "frc r9.x, r8.x\n"
    "add r8.y, r8.x, -r9.x\n"
    "mad r8.x, -r8.y, c7.z, r7.x\n"
    "cmp r9.x, r8.x, c12.y, c12.z\n"
    "mad r8.x, r9.x, c7.z, r8.x\n"
    "add r8.y, r8.y, -r9.x\n"
    "add r9.y, r8.x, -c7.z\n"
    "cmp r9.y, r9.y, c12.z, c12.y\n"
    "mad r8.x, -r9.y, c7.z, r8.x\n"
    "add r8.y, r8.y, r9.y\n"
    "add r8.xy, r8, c12.x\n"
    "mul r8.xy, r8, c7\n"
    "texld r0, r8, s0\n"
    "mov oC0, r0\n"};

// Builds the copy's three techniques per target: the plain pass when both flags are off, and the
// translating pass otherwise.
Forms copyForms() {
  Forms forms;
  // Listed in register order, entry n feeding c[n] of the translating program, so the globals are
  // out of numeric order: global 3 goes to c[2], global 6 to c[3]. The last three are arguments 3
  // to 5, the scaling constants, in the order the program uses them: multiplier, offset,
  // reciprocal. Reordering this list means renumbering both program texts.
  const std::vector<GPUInput> translatedConstants = {
      {0, 0}, {0, 1}, {0, 3}, {0, 6}, {0, 4}, {0, 5}, {1, 3}, {1, 4}, {1, 5}, {3, 0}, {4, 0}, {5, 0}};
  for (std::size_t t = 0; t < kTargets.size(); ++t) {
    const GPUPass plain{kPlainCopyTexts[t], {}, {{1, 0}}, {{1, 0}}, {{2, 0}}};
    // Takes the pixel's position from global interpolant 1 where the plain pass takes the input's
    // own coordinates; the input's texel is then computed in the program.
    const GPUPass translated{kTranslatedCopyTexts[t], translatedConstants, {{1, 0}}, {{0, 1}},
                             {{2, 0}}};
    // One translating pass serves both settings of the second flag, because it works out the
    // input's column and row from the input's stream constants in either case.
    forms[t].techniques = {{-1, false, false, {plain}},
                           {-1, true, false, {translated}},
                           {-1, true, true, {translated}}};
  }
  return forms;
}

// Copies C floats per element. The scaling arguments that follow the output are for the GPU
// program and are not read here. The body runs before the first advance, so a call must cover at
// least one element.
template <int C>
void copyCPU(vireo::CPUKernel* kernel, void** args) {
  do {
    const float* in = elementOf(kernel, args[0]);
    float* out = elementOf(kernel, args[1]);
    std::copy(in, in + C, out);
  } while (kernel->advancePosition());
}

// ---------------------------------------------------------------------------
// Arithmetic over two and three inputs

constexpr Texts kMad2Texts = {
    "!!ARBfp1.0\n"
    "PARAM k = program.local[0];\n"
    "TEMP a, b;\n"
    "TEX a, fragment.texcoord[0], texture[0], RECT;\n"
    "TEX b, fragment.texcoord[1], texture[1], RECT;\n"
    "MAD result.color, a, k.x, b;\n"
    "END\n",
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "texld r0, t0, s0\n"
    "texld r1, t1, s1\n"
    "mad r0, r0, c0.x, r1\n"
    "mov oC0, r0\n"};

// The first input is scaled by k.x, the second by k.y, and the third is added last and unscaled.
// The order of the sums matters in single precision: with scaled terms 1e8 and -1e8 and a third
// input of 1, this order gives 1, while adding the 1 to 1e8 first would lose it and give 0.
constexpr Texts kMad3Texts = {
    "!!ARBfp1.0\n"
    "PARAM k = program.local[0];\n"
    "TEMP a, b, c, t;\n"
    "TEX a, fragment.texcoord[0], texture[0], RECT;\n"
    "TEX b, fragment.texcoord[1], texture[1], RECT;\n"
    "TEX c, fragment.texcoord[2], texture[2], RECT;\n"
    "MUL t, a, k.x;\n"
    "MAD t, b, k.y, t;\n"
    "ADD result.color, t, c;\n"
    "END\n",
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl t2.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "dcl_2d s2\n"
    "texld r0, t0, s0\n"
    "texld r1, t1, s1\n"
    "texld r2, t2, s2\n"
    "mul r3, r0, c0.x\n"
    "mad r3, r1, c0.y, r3\n"
    "add r3, r3, r2\n"
    "mov oC0, r3\n"};

// The arguments are the inputs, then the constant k, then the output: with two inputs, k is
// argument 3 and the output argument 4. There is a single technique without translation, which
// suits the generator drawing only directly stored shapes for these operations.
Forms arithmeticForms(const Texts& texts, int inputs) {
  Forms forms;
  for (std::size_t t = 0; t < kTargets.size(); ++t) {
    GPUPass pass{texts[t], {{inputs + 1, 0}}, {}, {}, {{inputs + 2, 0}}};
    // The order of insertion assigns the registers: argument i becomes texture and coordinate set
    // i - 1.
    for (int i = 1; i <= inputs; ++i) {
      pass.samplers.push_back({i, 0});
      pass.interpolants.push_back({i, 0});
    }
    forms[t].techniques = {{-1, false, false, {pass}}};
  }
  return forms;
}

// Only k.x is used, but the argument must still point to a whole float4. It is read once, as
// constants do not change with the position.
template <int C>
void mad2CPU(vireo::CPUKernel* kernel, void** args) {
  const float kx = static_cast<const vireo::float4*>(args[2])->x;
  do {
    const float* a = elementOf(kernel, args[0]);
    const float* b = elementOf(kernel, args[1]);
    float* out = elementOf(kernel, args[3]);
    for (int c = 0; c < C; ++c) out[c] = a[c] * kx + b[c];
  } while (kernel->advancePosition());
}

// Follows the GPU programs operation by operation: product, product plus sum, then the third
// input.
template <int C>
void mad3CPU(vireo::CPUKernel* kernel, void** args) {
  const vireo::float4 k = *static_cast<const vireo::float4*>(args[3]);
  do {
    const float* a = elementOf(kernel, args[0]);
    const float* b = elementOf(kernel, args[1]);
    const float* cc = elementOf(kernel, args[2]);
    float* out = elementOf(kernel, args[4]);
    for (int c = 0; c < C; ++c) {
      const float t = a[c] * k.x;
      out[c] = (b[c] * k.y + t) + cc[c];
    }
  } while (kernel->advancePosition());
}

// ---------------------------------------------------------------------------
// Gathers

// coordinate = index * g.xy + g.zw, g the gather stream's gather constant.
constexpr Texts kGatherTexts = {
    "!!ARBfp1.0\n"
    "PARAM g = program.local[0];\n"
    "TEMP i;\n"
    "TEX i, fragment.texcoord[0], texture[0], RECT;\n"
    "MAD i.xy, i, g, g.zwzw;\n"
    "TEX result.color, i, texture[1], RECT;\n"
    "END\n",
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "texld r0, t0, s0\n"
    "mov r1, c0\n"
    "mad r1.x, r0.x, c0.x, c0.z\n"
    "mad r1.y, r0.y, c0.y, c0.w\n"
    "texld r2, r1, s1\n"
    "mov oC0, r2\n"};

// Two samplers but one interpolant: the index stream is read at the pixel's position, whereas the
// gather stream's coordinate comes from the fetched index and the constant of argument 2. The one
// program covers gather ranks 1 and 2.
Forms gatherForms() {
  Forms forms;
  for (std::size_t t = 0; t < kTargets.size(); ++t) {
    const GPUPass pass{kGatherTexts[t], {{2, 0}}, {{1, 0}, {2, 0}}, {{1, 0}}, {{3, 0}}};
    forms[t].techniques = {{-1, false, false, {pass}}};
  }
  return forms;
}

// Argument 1 arrives as a GatherRecord and not as a stream at a position, because every element
// may read anywhere in it. Indices are relative to the gather view, and domainMin moves them into
// the whole stream.
template <int C, int Rank>
void gatherCPU(vireo::CPUKernel* kernel, void** args) {
  const auto* g = static_cast<const vireo::GatherRecord*>(args[1]);
  do {
    const float* index = elementOf(kernel, args[0]);
    long long linear;
    if (Rank == 1) {
      linear = g->domainMin[0] + static_cast<long long>(index[0]);
    } else {
      // The index is written x first, while domainMin and extents are slowest first, so index[1]
      // pairs with domainMin[0]. With domainMin {2, 3}, extents[1] 16 and index (4, 1), the
      // element is (2 + 1) * 16 + 3 + 4 = 55. The casts drop any fraction.
      linear = (g->domainMin[0] + static_cast<long long>(index[1])) * g->extents[1] +
               g->domainMin[1] + static_cast<long long>(index[0]);
    }
    // elementSize is a stride in bytes, hence the step through char before the result is read as
    // floats.
    const auto* src = reinterpret_cast<const float*>(static_cast<const char*>(g->data) +
                                                     linear * g->elementSize);
    float* out = elementOf(kernel, args[2]);
    std::copy(src, src + C, out);
  } while (kernel->advancePosition());
}

// The instances of one CPU kernel for 1 to 4 components, found at index components - 1.
template <template <int> class F>
constexpr std::array<vireo::CPUKernelFunction, 4> byComponents() {
  return {F<1>::fn, F<2>::fn, F<3>::fn, F<4>::fn};
}

// A function template cannot be a template template argument, so each kernel is wrapped in a class
// template that byComponents can instantiate.
template <int C>
struct CopyFn {
  static constexpr vireo::CPUKernelFunction fn = copyCPU<C>;
};
template <int C>
struct Mad2Fn {
  static constexpr vireo::CPUKernelFunction fn = mad2CPU<C>;
};
template <int C>
struct Mad3Fn {
  static constexpr vireo::CPUKernelFunction fn = mad3CPU<C>;
};
// The gather wrappers also fix the rank, leaving the component count as the one parameter
// byComponents expects.
template <int C>
struct Gather1Fn {
  static constexpr vireo::CPUKernelFunction fn = gatherCPU<C, 1>;
};
template <int C>
struct Gather2Fn {
  static constexpr vireo::CPUKernelFunction fn = gatherCPU<C, 2>;
};

}  // namespace

// Computes the constants with which the translating copy maps output index o to input index
// floor((o * inExtent + half) * outReciprocal). The extents come slowest first and the results go
// x first. Both lists must have the same rank, at most 4 for every dimension to be covered.
void translationConstants(const std::vector<unsigned>& in, const std::vector<unsigned>& out,
                          float inExtent[4], float half[4], float outReciprocal[4]) {
  const std::size_t rank = out.size();
  for (std::size_t i = 0; i < 4; ++i) {
    // Dimensions beyond the rank keep zeros, which makes their input index 0.
    inExtent[i] = 0;
    half[i] = 0;
    outReciprocal[i] = 0;
    if (i >= rank) continue;
    const unsigned a = in[rank - 1 - i];
    const unsigned b = out[rank - 1 - i];
    inExtent[i] = static_cast<float>(a);
    // o * a and b are both multiples of their gcd, so adding half of it keeps the quotient away
    // from whole numbers, where a rounded reciprocal could tip the floor. For a = 6, b = 4 the
    // offset is 1: o = 2 gives 13 / 4 = 3.25, hence 3, where the bare quotient is exactly 3.
    half[i] = 0.5f * static_cast<float>(std::gcd(a, b));
    // An empty output dimension gets 0 instead of a division by zero.
    outReciprocal[i] = b == 0 ? 0.0f : static_cast<float>(1.0 / b);
  }
}

// The forms are built on the first call and shared by all component counts. A count outside 1 to 4
// makes at() throw; 0 wraps to a huge index and is caught too.
std::vector<const void*> copyTable(int components) {
  static const Forms forms = copyForms();
  return table(forms, byComponents<CopyFn>().at(static_cast<std::size_t>(components - 1)));
}

std::vector<const void*> mad2Table(int components) {
  static const Forms forms = arithmeticForms(kMad2Texts, 2);
  return table(forms, byComponents<Mad2Fn>().at(static_cast<std::size_t>(components - 1)));
}

std::vector<const void*> mad3Table(int components) {
  static const Forms forms = arithmeticForms(kMad3Texts, 3);
  return table(forms, byComponents<Mad3Fn>().at(static_cast<std::size_t>(components - 1)));
}

// gatherRank selects only the CPU function, and any value other than 1 is taken as rank 2.
std::vector<const void*> gatherTable(int components, int gatherRank) {
  static const Forms forms = gatherForms();
  const auto functions = gatherRank == 1 ? byComponents<Gather1Fn>() : byComponents<Gather2Fn>();
  return table(forms, functions.at(static_cast<std::size_t>(components - 1)));
}

}  // namespace differential
