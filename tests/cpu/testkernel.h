// A CPU kernel made straight from a target table of its CPU form alone, for
// the CPU kernel tests: the table lives as long as the kernel.
#ifndef KESTREL_TESTS_CPU_TESTKERNEL_H
#define KESTREL_TESTS_CPU_TESTKERNEL_H

#include "vireo/cpukernel.h"
#include "vireo/vxr.h"

namespace testing_support {

// A kernel whose table's only entry is "cpu": `fn`; with `parallel`, also
// ("cpu-parallel", fn), which lets its maps run on several threads.
class TestKernel {
 public:
  explicit TestKernel(vireo::CPUKernelFunction fn, bool parallel = false)
      : table_{"cpu", reinterpret_cast<const void*>(fn),
               parallel ? "cpu-parallel" : nullptr, reinterpret_cast<const void*>(fn),
               nullptr, nullptr},
        kernel_(new vireo::CPUKernel(table_)) {}
  ~TestKernel() { kernel_->destroy(); }
  TestKernel(const TestKernel&) = delete;
  TestKernel& operator=(const TestKernel&) = delete;
  vireo::CPUKernel* operator->() const { return kernel_; }

 private:
  const void* table_[6];
  vireo::CPUKernel* kernel_;
};

}  // namespace testing_support

#endif  // KESTREL_TESTS_CPU_TESTKERNEL_H
