// The kernel out = a * k + b in every form a back end may ask for.
//
// A kernel is written once per target. Its forms must compute the same
// values; only the language differs:
//   - "cpu": a C++ function that walks the output domain run by run
//     ("cpu-parallel" names it again: it may run on several threads);
//   - "arb": an ARB fragment program (OpenGL). Streams are rectangle
//     textures, read with RECT in texel coordinates;
//   - "ps20", "ps30": Direct3D 9 pixel shader assembly. Streams are 2-D
//     textures read with normalised coordinates.
// Every GPU form comes in a descriptor that tells the runtime what to bind
// to each constant register, sampler, texture-coordinate set and render
// target of the program.
#include "scaleadd.h"

#include <cstddef>

#include "vireo/cpukernel.h"
#include "vireo/gpudescriptor.h"

#include "descriptor.h"

namespace example {
namespace {

// ---------------------------------------------------------------------------
// The CPU form.
//
// args holds one entry per argument, in the order they were added: streams
// are StreamInterface pointers, a constant is a pointer to its value. The
// function walks the output domain itself. CPURuns hands it the domain run
// by run: for the streams named (here a, b and out), at<T>(n) is a plain
// array of count() consecutive elements of the n-th one, so the inner loop
// is one the compiler vectorises. A run is the rest of a row (of the plane,
// where the rows lie end to end) where every stream spans the output's
// shape, and one element otherwise (an input read at scaled positions), so
// the same loop is right either way. On several
// threads each calls this function for its own bands of the output, and
// the runs are those of the band.
void scaleAddCPU(vireo::CPUKernel* kernel, void** args) {
  const float k = *static_cast<const float*>(args[2]);
  vireo::CPURuns runs(kernel, args[0], args[1], args[3]);  // a, b, out
  while (runs.next()) {
    const float* a = runs.at<const float>(0);
    const float* b = runs.at<const float>(1);
    float* out = runs.at<float>(2);
    for (std::size_t i = 0; i < runs.count(); ++i) out[i] = a[i] * k + b[i];
  }
}

// ---------------------------------------------------------------------------
// The GPU forms. Each program runs once per output element: it reads a and b
// at the coordinates of texture-coordinate sets 0 and 1, and writes
// a * k + b (k in the x component of constant 0) to the first render target.
// Only x is meaningful: the streams have one float per element.

constexpr const char* kARBText =
    "!!ARBfp1.0\n"
    "PARAM k = program.local[0];\n"
    "TEMP a, b;\n"
    "TEX a, fragment.texcoord[0], texture[0], RECT;\n"
    "TEX b, fragment.texcoord[1], texture[1], RECT;\n"
    "MAD result.color, a, k.x, b;\n"
    "END\n";

constexpr const char* kPS20Text =
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "texld r0, t0, s0\n"
    "texld r1, t1, s1\n"
    "mad r0, r0, c0.x, r1\n"
    "mov oC0, r0\n";

// ps_3_0 declares its inputs by usage and may write the output directly.
constexpr const char* kPS30Text =
    "ps_3_0\n"
    "dcl_texcoord0 v0.xy\n"
    "dcl_texcoord1 v1.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "texld r0, v0, s0\n"
    "texld r1, v1, s1\n"
    "mad oC0, r0, c0.x, r1\n";

// The descriptor of one GPU form. A GPUInput {n, kind} names argument n
// (counted from 1, in the order the arguments are added) and what to take
// from it: for a stream, field `kind` of it.
vireo::GPUKernelDescriptor mapDescriptor(const char* text) {
  vireo::GPUPass pass;
  pass.shaderText = text;
  pass.constants = {{3, 0}};              // c0 <- k
  pass.samplers = {{1, 0}, {2, 0}};       // s0 <- a, s1 <- b
  pass.interpolants = {{1, 0}, {2, 0}};   // set 0: a's coordinates, set 1: b's
  pass.outputs = {{4, 0}};                // render target 0 -> out
  return onePassDescriptor(pass, -1);     // a map
}

}  // namespace

vireo::KernelTargetTable scaleAddTable() {
  // Built on first use and kept for the life of the program: the runtime
  // reads the table and the descriptors when it makes the kernel object.
  static const vireo::GPUKernelDescriptor arb = mapDescriptor(kARBText);
  static const vireo::GPUKernelDescriptor ps20 = mapDescriptor(kPS20Text);
  static const vireo::GPUKernelDescriptor ps30 = mapDescriptor(kPS30Text);
  static const void* const table[] = {
      "arb",  &arb,
      "ps20", &ps20,
      "ps30", &ps30,
      "cpu",  reinterpret_cast<const void*>(&scaleAddCPU),
      // scaleAddCPU keeps nothing from one element to the next: the CPU
      // back end may run it on several threads at once, each over its own
      // band of the output.
      "cpu-parallel", reinterpret_cast<const void*>(&scaleAddCPU),
      nullptr, nullptr,
  };
  return table;
}

}  // namespace example
