// The kernel stubs: each owns its target table and its kernel handle, both
// made on the kernel's first call, and runs the same three runtime calls on
// every call.
#include "bench/kernels.h"

#include "bench/descriptors.h"
#include "bench/kernelcpu.h"

namespace kestrel {
namespace {

constexpr int kTablePairs = kGPUTargetCount + 3;  // GPU targets, "cpu", "cpu-parallel", end

const void* gTables[kKernelCount][2 * kTablePairs];

constexpr vireo::CPUKernelFunction kCPUFunctions[kKernelCount] = {
    copy_float_cpu,  copy_float4_cpu,  ops1_float_cpu,  ops1_float4_cpu,
    ops16_float_cpu, ops16_float4_cpu, ops64_float_cpu, ops64_float4_cpu,
};

vireo::KernelTargetTable fillTable(KernelId k) {
  const void** table = gTables[static_cast<int>(k)];
  for (int t = 0; t < kGPUTargetCount; ++t) {
    table[2 * t] = kGPUTargets[t];
    table[2 * t + 1] = &kernelDescriptor(k, t);
  }
  table[2 * kGPUTargetCount] = "cpu";
  table[2 * kGPUTargetCount + 1] = reinterpret_cast<const void*>(cpuFunction(k));
  // The CPU functions keep no state between elements: disjoint bands of a
  // map may run at once.
  table[2 * kGPUTargetCount + 2] = "cpu-parallel";
  table[2 * kGPUTargetCount + 3] = reinterpret_cast<const void*>(cpuFunction(k));
  table[2 * kGPUTargetCount + 4] = nullptr;
  table[2 * kGPUTargetCount + 5] = nullptr;
  return table;
}

// One instantiation per kernel, so that each has its own handle, made on
// its first call (this is where the runtime creates the kernel object) and
// destroyed at process exit.
template <KernelId K>
void run(vireo::StreamHandle& in, vireo::StreamHandle& out) {
  static const vireo::KernelHandle kernel(fillTable(K));
  kernel->addStreamArg(in.get());
  kernel->addOutputArg(out.get());
  kernel->runMap();
  // The call's copies of the handles are released in order, input first.
  in = vireo::StreamHandle();
  out = vireo::StreamHandle();
}

}  // namespace

vireo::CPUKernelFunction cpuFunction(KernelId k) { return kCPUFunctions[static_cast<int>(k)]; }

vireo::KernelTargetTable targetTable(KernelId k) { return gTables[static_cast<int>(k)]; }

void copy_float(vireo::StreamHandle in, vireo::StreamHandle out) {
  run<KernelId::CopyFloat>(in, out);
}
void copy_float4(vireo::StreamHandle in, vireo::StreamHandle out) {
  run<KernelId::CopyFloat4>(in, out);
}
void ops1_float(vireo::StreamHandle in, vireo::StreamHandle out) {
  run<KernelId::Ops1Float>(in, out);
}
void ops1_float4(vireo::StreamHandle in, vireo::StreamHandle out) {
  run<KernelId::Ops1Float4>(in, out);
}
void ops16_float(vireo::StreamHandle in, vireo::StreamHandle out) {
  run<KernelId::Ops16Float>(in, out);
}
void ops16_float4(vireo::StreamHandle in, vireo::StreamHandle out) {
  run<KernelId::Ops16Float4>(in, out);
}
void ops64_float(vireo::StreamHandle in, vireo::StreamHandle out) {
  run<KernelId::Ops64Float>(in, out);
}
void ops64_float4(vireo::StreamHandle in, vireo::StreamHandle out) {
  run<KernelId::Ops64Float4>(in, out);
}

}  // namespace kestrel
