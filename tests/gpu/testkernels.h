// What the GPU tests' own kernels share: the targets they have forms for,
// the target table they are handed to the runtime in, and the reductions
// both suites run.
#ifndef KESTREL_TESTS_GPU_TESTKERNELS_H
#define KESTREL_TESTS_GPU_TESTKERNELS_H

#include <array>
#include <cstddef>
#include <vector>

#include "vireo/gpudescriptor.h"
#include "vireo/vxr.h"

namespace testkernels {

// The GPU targets every test kernel has a form for, in table order; every
// form of a kernel has the same input lists, only the texts differ. Each back
// end picks its own target and hands it texture coordinates its own way
// (OpenGL: texel units on rectangle textures; Direct3D: normalised
// coordinates on 2-D textures), so each text samples with the coordinates as
// given and the texts of one kernel compute the same values.
constexpr std::array<const char*, 2> kTargets = {"arb", "ps20"};
constexpr std::size_t kARB = 0;
using Texts = std::array<const char*, kTargets.size()>;
using Forms = std::array<vireo::GPUKernelDescriptor, kTargets.size()>;

// The target table: ("arb", &forms[0]), ("ps20", &forms[1]), ("cpu",
// function), ("cpu-parallel", function), then the null pair. `forms` must
// outlive every kernel made from the table.
std::vector<const void*> table(const Forms& forms, vireo::CPUKernelFunction function);

// A reduction by `op` ('+' sum, 'm' min) of elements of `components` floats
// (1 to 4), with one technique for each factor 2 to maxFactor (2 to 8).
// Argument 1 is the input stream, argument 2 the target. The programs combine
// whole texels, so one descriptor per target serves every component count.
std::vector<const void*> reductionTable(char op, int components, int maxFactor);

}  // namespace testkernels

#endif  // KESTREL_TESTS_GPU_TESTKERNELS_H
