// The shader texts of the eight benchmark kernels, one per GPU target: the
// target's program followed by the compiler's annotation block.
#ifndef KESTREL_BENCH_SHADERTEXTS_H
#define KESTREL_BENCH_SHADERTEXTS_H

#include <string>

namespace kestrel {

enum class KernelId {
  CopyFloat,
  CopyFloat4,
  Ops1Float,
  Ops1Float4,
  Ops16Float,
  Ops16Float4,
  Ops64Float,
  Ops64Float4,
};
constexpr int kKernelCount = 8;

// The GPU targets, in the order of the kernels' target tables.
constexpr int kGPUTargetCount = 7;
constexpr const char* kGPUTargets[kGPUTargetCount] = {"fp30", "fp40", "arb", "ps20",
                                                      "ps2b", "ps2a", "ps30"};

// The complete text of kernel `k` for GPU target `target` (one of
// kGPUTargets); every line ends with a line feed.
std::string shaderText(KernelId k, const std::string& target);

}  // namespace kestrel

#endif  // KESTREL_BENCH_SHADERTEXTS_H
