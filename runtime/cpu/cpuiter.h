// Iterators of the CPU back end: generated values held in a CPU stream.
#ifndef VIREO_RUNTIME_CPU_CPUITER_H
#define VIREO_RUNTIME_CPU_CPUITER_H

#include "runtime/cpu/cpustream.h"
#include "vireo/vxr.h"

namespace vireo {

// An iterator of rank 1 (any type) or 2 (float2) whose values are generated
// once, at creation, into an embedded stream. It is not a host stream, so CPU
// kernels read it through a shadow like any stream of another kind.
class CPUIter : public Iter {
 public:
  // ranges: the minimum vector then the maximum vector, `type` floats each.
  CPUIter(ElementType type, unsigned dims, const unsigned* extents, const float* ranges);

  void* beginHostAccess(unsigned flags) override { return stream_.beginHostAccess(flags); }
  void endHostAccess(unsigned flags) override { stream_.endHostAccess(flags); }
  const unsigned* getFullExtents() const override { return stream_.getFullExtents(); }
  unsigned getDimension() const override { return stream_.getDimension(); }
  const int* getDomainMin() const override { return stream_.getDomainMin(); }
  const int* getDomainMax() const override { return stream_.getDomainMax(); }
  unsigned getElementCount() const override { return stream_.getElementCount(); }
  void* scaledElementAddress(const unsigned* position, const unsigned* outExtents,
                             unsigned outDims) override {
    return stream_.scaledElementAddress(position, outExtents, outDims);
  }

 private:
  CPUStream stream_;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_CPU_CPUITER_H
