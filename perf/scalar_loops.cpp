// Compiled with -fno-tree-vectorize -fno-tree-loop-distribute-patterns
// (perf/CMakeLists.txt): these loops stay one float per step.
#include "perf/kernel_loops.h"

namespace perf {

// Without __restrict the arrays may be the same one: element i is read before it is written, so an
// in-place call still works.
void ScalarLoops::copy(const float* in, float* out, std::size_t floats) {
  for (std::size_t i = 0; i < floats; ++i) out[i] = in[i];
}
void ScalarLoops::ops1(const float* in, float* out, std::size_t floats) {
  for (std::size_t i = 0; i < floats; ++i) out[i] = in[i] + in[i];
}
void ScalarLoops::ops16(const float* in, float* out, std::size_t floats) {
  // The chain's template argument is half the number in the method's name: 8 here, 32 in ops64.
  for (std::size_t i = 0; i < floats; ++i) out[i] = kestrel::multiplyAddChain<8>(in[i]);
}
void ScalarLoops::ops64(const float* in, float* out, std::size_t floats) {
  for (std::size_t i = 0; i < floats; ++i) out[i] = kestrel::multiplyAddChain<32>(in[i]);
}

}  // namespace perf
