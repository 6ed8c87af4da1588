// A CPU kernel made straight from a one-entry target table, for the CPU
// kernel tests: the table lives as long as the kernel.
#ifndef KESTREL_TESTS_CPU_TESTKERNEL_H
#define KESTREL_TESTS_CPU_TESTKERNEL_H

#include "vireo/cpukernel.h"
#include "vireo/vxr.h"

namespace testing_support {

// A kernel whose table's only entry is "cpu": `fn`.
class TestKernel {
 public:
  explicit TestKernel(vireo::CPUKernelFunction fn)
      : table_{"cpu", reinterpret_cast<const void*>(fn), nullptr, nullptr},
        kernel_(new vireo::CPUKernel(table_)) {}
  ~TestKernel() { kernel_->destroy(); }
  TestKernel(const TestKernel&) = delete;
  TestKernel& operator=(const TestKernel&) = delete;
  vireo::CPUKernel* operator->() const { return kernel_; }

 private:
  const void* table_[4];
  vireo::CPUKernel* kernel_;
};

}  // namespace testing_support

#endif  // KESTREL_TESTS_CPU_TESTKERNEL_H
