// The CPU back end's runtime: host-memory streams, generated iterators and
// kernels run as plain functions. It has no state and cannot fail to start.
#ifndef VIREO_RUNTIME_CPU_CPURUNTIME_H
#define VIREO_RUNTIME_CPU_CPURUNTIME_H

#include "vireo/vxr.h"

namespace vireo {

class CPURuntime : public Runtime {
 public:
  // Starts the process's worker threads (vireo::CPUPool::instance), so that
  // their start-up and any message about VXR_CPU_THREADS come with the
  // runtime's, before the program's first kernel.
  CPURuntime();
  Kernel* newKernel(KernelTargetTable table) override;
  Stream* newStream(unsigned fieldCount, const int* fieldTypes, unsigned dims,
                    const unsigned* extents) override;
  // Iterators of rank 1 (any type) or 2 (float2 only); a higher rank writes
  // "Nd Iterator not allowed where N>2" and ends the process.
  Iter* newIter(int type, unsigned dims, const unsigned* extents,
                const float* ranges) override;
  // Returns at once: every map, reduction and transfer has joined its
  // worker threads before it returned.
  void finish() override {}
  // Kernel target "cpu"; no driver.
  DeviceDescription describeDevice() override;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_CPU_CPURUNTIME_H
