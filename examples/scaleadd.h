// A map kernel of the example: out = a * k + b, element by element, for two
// float streams a and b and a float constant k.
#ifndef VIREO_EXAMPLE_SCALEADD_H
#define VIREO_EXAMPLE_SCALEADD_H

#include "vireo/vxr.h"

namespace example {

// The kernel's target table, for vireo::KernelHandle: one compiled form per
// target the kernel supports ("arb" for OpenGL, "ps20" and "ps30" for
// Direct3D 9, "cpu" for the CPU back end, "cpu-parallel" naming the same
// function to let that back end run it on several threads), then the null
// pair that ends it. Each back end takes the best form it can run.
//
// Arguments, added in this order: 1 the stream a, 2 the stream b, 3 the
// constant k (addConstantArg with a float), 4 the output stream.
vireo::KernelTargetTable scaleAddTable();

}  // namespace example

#endif  // VIREO_EXAMPLE_SCALEADD_H
