/*
 * Makes the CPU back end's objects: each factory call hands its arguments to a newly allocated
 * kernel, stream or iterator, and the runtime keeps no record of them.
 */
#include "runtime/cpu/cpuruntime.h"

#include "runtime/backends.h"
#include "runtime/check.h"
#include "runtime/cpu/cpuiter.h"
#include "runtime/cpu/cpupool.h"
#include "runtime/cpu/cpustream.h"
#include "vireo/cpukernel.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "cpuiter";
}

// The reference is dropped, not stored: after a fork() the child's next instance() call returns a
// different pool.
CPURuntime::CPURuntime() { CPUPool::instance(); }

Kernel* CPURuntime::newKernel(KernelTargetTable table) { return new CPUKernel(table); }

Stream* CPURuntime::newStream(unsigned fieldCount, const int* fieldTypes, unsigned dims,
                              const unsigned* extents) {
  return new CPUStream(fieldCount, fieldTypes, dims, extents);
}

Iter* CPURuntime::newIter(int type, unsigned dims, const unsigned* extents,
                          const float* ranges) {
  // Both bounds are inclusive, and the test comes before the cast so that only a listed element
  // type reaches CPUIter.
  VXR_CHECK(type >= ElemFloat && type <= ElemFloat4, "invalid iterator element type");
  return new CPUIter(static_cast<ElementType>(type), dims, extents, ranges);
}

DeviceDescription CPURuntime::describeDevice() {
  DeviceDescription description;
  description.kernelTarget = "cpu";
  return description;
}

Runtime* createCPURuntime(void*) { return new CPURuntime(); }

}  // namespace vireo
