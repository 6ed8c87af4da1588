// Compiled GPU forms of a kernel, as the kernel code hands them to the
// runtime in its target table (one descriptor per GPU target).
//
// A descriptor is plain data built before main runs and never changed; the
// runtime copies what it needs when it makes a kernel.
#ifndef VIREO_GPUDESCRIPTOR_H
#define VIREO_GPUDESCRIPTOR_H

#include <cstdint>
#include <vector>

namespace vireo {

// Where one shader input gets its value. argument 0: a global entry of the
// running kernel, `kind` indexing the kernel's global list. argument n >= 1:
// the kernel's n-th argument in the order arguments were added; `kind` says
// what to take from it (a field index for samplers and outputs).
struct GPUInput {
  std::int32_t argument;
  std::int32_t kind;
};

struct GPUPass {
  // The program text for the target, with its annotation block, handed to
  // the context's shader compiler unchanged.
  const char* shaderText;
  std::vector<GPUInput> constants;     // entry i: constant register i
  std::vector<GPUInput> samplers;      // entry i: sampler i
  std::vector<GPUInput> interpolants;  // entry i: texture-coordinate set i
  std::vector<GPUInput> outputs;       // entry i: render target i
};

struct GPUTechnique {
  // -1 for a map; in a reduction, technique i folds i + 2 elements into one.
  std::int32_t reductionFactor;
  // The shaders compute element addresses themselves.
  bool addressTranslation;
  // They also handle inputs whose domain differs from the output's.
  bool fullAddressTranslation;
  std::vector<GPUPass> passes;
};

// Techniques in order of preference: a map takes the first that fits.
struct GPUKernelDescriptor {
  std::vector<GPUTechnique> techniques;
};

}  // namespace vireo

#endif  // VIREO_GPUDESCRIPTOR_H
