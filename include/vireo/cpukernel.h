// Kernels of the CPU back end: the kernel's CPU function run over the output
// domain (maps) or over blocks of the input (reductions). A CPU kernel
// function includes this header: it receives the CPUKernel and walks the
// elements with argElement and advancePosition.
#ifndef VIREO_CPUKERNEL_H
#define VIREO_CPUKERNEL_H

#include <memory>
#include <vector>

#include "vireo/vxr.h"

namespace vireo {

class CPUStream;
class CPUStreamShadow;

// Collects arguments, shows each as a host-memory stream (a shadow in place of
// any stream of another kind), and runs the kernel's CPU function. The
// function walks the elements itself with argElement and advancePosition.
class CPUKernel final : public Kernel {
 public:
  // Takes the "cpu" form of the table (the last one, if several); without one
  // it reports "CPUKernel failure - no CPU program string found." and exists
  // without a function.
  explicit CPUKernel(KernelTargetTable table);
  ~CPUKernel() override;

  void addStreamArg(StreamInterface* s) override { addInputStream(s); }
  void addIterArg(Iter* i) override { addInputStream(i); }
  void addConstantArg(const float4* v) override;
  void addConstantArg(const float3* v) override;
  void addConstantArg(const float2* v) override;
  void addConstantArg(const float* v) override;
  void addReduceArg(void* target, int kind) override;
  void addGatherArg(StreamInterface* s) override;
  void addOutputArg(StreamInterface* s) override;
  // Calls the function once over the first output's domain; an empty domain
  // runs nothing. Every argument is addressed at the output position scaled
  // to its own domain.
  void runMap() override;
  // Folds the one input into a host variable (kind != 0) or, block by block,
  // into the elements of a target stream of the same dimension count.
  void runReduce() override;
  void destroy() override { delete this; }
  bool advancePosition() override {
    for (unsigned i = dims_; i-- > 0;) {
      if (++position_[i] != end_[i]) return true;
      if (i == 0) return false;
      position_[i] = start_[i];
    }
    return false;
  }
  // The element of argument `s` (a stream argument of this run, or the
  // reduction's target) at the current position.
  void* argElement(StreamInterface* s) override;

  // An input stream or iterator; not a host stream means a read shadow.
  virtual void addInputStream(StreamInterface* s);

  // Position (x fastest, relative to the stream's domain) of the element at
  // `address` in one of the arguments of the kernel that ran last.
  friend float4 indexof(const void* address);

 private:
  CPUStream* hostView(StreamInterface* s, unsigned flags);
  void prepareRun(unsigned dims);
  void checkArguments() const;
  void checkInputNotEmpty() const;
  void callFunction();
  void cleanUp();

  std::vector<StreamInterface*> input_args;
  std::vector<StreamInterface*> output_args;
  CPUKernelFunction function_ = nullptr;
  std::vector<void*> args_;
  std::vector<CPUStreamShadow*> shadows_;
  std::vector<std::unique_ptr<GatherRecord>> gathers_;
  unsigned dims_ = 0;
  std::vector<unsigned> position_;
  std::vector<unsigned> extents_;
  std::vector<unsigned> start_;
  std::vector<unsigned> end_;
  bool reducing_ = false;
  bool reduce_is_scalar = false;
  void* reduceTarget_ = nullptr;
  void* accumulator_ = nullptr;
};

// The CPU kernel most recently started by runMap or runReduce; cleared only
// when that kernel is destroyed.
extern CPUKernel* current_cpu_kernel;

float4 indexof(const void* address);

}  // namespace vireo

#endif  // VIREO_CPUKERNEL_H
