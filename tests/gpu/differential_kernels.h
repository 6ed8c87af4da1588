// Kernels written for the differential tests, each as a table with an "arb"
// form (ARB fragment programs on rectangle textures, texel units), a "ps20"
// form (ps_2_0 on 2-D textures, normalised coordinates) and a "cpu" form, so
// that one table runs on every back end. The programs work on whole texels,
// so one table serves elements of 1 to 4 floats; the CPU forms are picked by
// component count.
#ifndef KESTREL_TESTS_GPU_DIFFERENTIAL_KERNELS_H
#define KESTREL_TESTS_GPU_DIFFERENTIAL_KERNELS_H

#include <vector>

namespace differential {

// out = in. Arguments: 1 the input stream, 2 the output stream, then three
// float4 constants used only by the address-translating techniques, made by
// translationConstants (in the order given there). The plain technique reads
// the input through its interpolant; the translating ones (plain
// translation and full translation share one program) compute every
// element's address from the runtime's global constants and the input's
// stream constants, and leave output pixels outside the output's view alone.
std::vector<const void*> copyTable(int components);

// The three constants of copyTable's translating programs for an input view
// of `in` extents drawn over an output view of `out` extents (slowest
// first, same rank): per dimension, fastest first, the input extent, half
// the gcd of the two extents, and 1 / the output extent. Input index =
// floor((r * in + h) / out) for output index r: the element the CPU reads.
void translationConstants(const std::vector<unsigned>& in, const std::vector<unsigned>& out,
                          float inExtent[4], float half[4], float outReciprocal[4]);

// out = a * k.x + b. Arguments: 1 a, 2 b, 3 the constant k (float4), 4 out.
std::vector<const void*> mad2Table(int components);

// out = (a * k.x + b * k.y) + c. Arguments: 1 a, 2 b, 3 c, 4 k, 5 out.
std::vector<const void*> mad3Table(int components);

// out = g[index]: arguments 1 the index stream (float for a rank-1 gather
// stream, float2 (x, y) for rank 2, indices relative to the gather view),
// 2 the gather stream, 3 the output.
std::vector<const void*> gatherTable(int components, int gatherRank);

}  // namespace differential

#endif  // KESTREL_TESTS_GPU_DIFFERENTIAL_KERNELS_H
