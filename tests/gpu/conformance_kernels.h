// Kernels written for the conformance tests, each with a form for every GPU
// back end — "arb" (ARB fragment programs reading rectangle textures in
// texel units) and "ps20" (Direct3D ps_2_0 assembly reading 2-D textures in
// normalised coordinates) in GPU kernel descriptors with the same input
// lists — and a "cpu" form, so that one table runs on every back end, each
// picking its own: maps that copy iterators into a stream, and sum
// reductions with techniques for a range of reduction factors.
#ifndef KESTREL_TESTS_GPU_CONFORMANCE_KERNELS_H
#define KESTREL_TESTS_GPU_CONFORMANCE_KERNELS_H

#include <vector>

#include "vireo/gpudescriptor.h"
#include "vireo/vxr.h"

namespace conformance {

// out = it, for an iterator of `components` floats (1 to 4): argument 1 is
// the iterator (its interpolant on texture-coordinate set 0), argument 2
// the output stream. The table is ("arb", descriptor), ("ps20",
// descriptor), ("cpu", function), then the null pair.
std::vector<const void*> iteratorCopyTable(int components);

// out = (a, b) for two iterators of `components` floats (1 or 2) and an
// output of twice as many: arguments 1 and 2 are the iterators (their
// interpolants on texture-coordinate sets 0 and 1), argument 3 the output.
std::vector<const void*> iteratorPairTable(int components);

}  // namespace conformance

#endif  // KESTREL_TESTS_GPU_CONFORMANCE_KERNELS_H
