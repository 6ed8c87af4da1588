// A reduction kernel of the example: the sum of a float stream's elements.
#ifndef VIREO_EXAMPLE_SUM_H
#define VIREO_EXAMPLE_SUM_H

#include "vireo/vxr.h"

namespace example {

// The kernel's target table ("arb", "ps20", "cpu"). Arguments: 1 the input
// stream (addStreamArg), 2 the target (addReduceArg: a host float with kind
// 1); then runReduce. A reduction takes the whole input stream, not a view.
vireo::KernelTargetTable sumTable();

}  // namespace example

#endif  // VIREO_EXAMPLE_SUM_H
