// Iterators of the GPU back ends: no texture; kernels read their values
// from an interpolant (rank 1 and 2) or from three value constants (rank 3
// and 4), and the host reads values computed into a buffer on first access.
#ifndef VIREO_RUNTIME_GPU_GPUITERATOR_H
#define VIREO_RUNTIME_GPU_GPUITERATOR_H

#include <memory>

#include "runtime/gpu/gpubase.h"
#include "vireo/vxr.h"

namespace vireo {

class GPURuntime;

class GPUIterator : public Iter {
 public:
  // A new iterator, or null after writing the reason on standard error.
  // extents: `rank` signed values, slowest first; range: the start vector
  // then the end vector, one component per element component.
  static GPUIterator* create(GPURuntime* runtime, int elementType, unsigned rank,
                             const int* extents, const float* range);
  ~GPUIterator() override;

  // AccessWrite is fatal; otherwise the values, computed once.
  void* beginHostAccess(unsigned flags) override;
  void endHostAccess(unsigned flags) override;
  const unsigned* getFullExtents() const override { return extents_; }
  unsigned getDimension() const override { return rank_; }
  const int* getDomainMin() const override { return domainMin_; }
  const int* getDomainMax() const override { return domainMax_; }
  unsigned getElementCount() const override { return elementCount_; }

  // The interpolant for the iterator's own extents (rank 1 and 2).
  void getInterpolant(unsigned outWidth, unsigned outHeight, GPUInterpolant* out) const;
  float4 getValueOrigin() const { return valueOrigin_; }
  float4 getLinearValueStep() const { return linearValueStep_; }
  float4 getIndexValueStep() const { return indexValueStep_; }

 private:
  GPUIterator(GPUContext* context, int elementType);
  bool setUp(unsigned rank, const int* extents, const float* range);
  // Keeps the start and end vectors and works out the interpolant (rank 1
  // and 2) and the value constants from them.
  void setRange(const float* range);

  unsigned rank_ = 0;
  unsigned componentCount_ = 0;
  unsigned elementCount_ = 0;
  unsigned extents_[4] = {0, 0, 0, 0};
  float range_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int domainMin_[4] = {0, 0, 0, 0};
  int domainMax_[4] = {0, 0, 0, 0};
  GPUContext* context_;
  float4 rangeStart4_, rangeEnd4_;
  float2 rangeStart2_, rangeEnd2_;
  GPUInterpolant interpolant_ = {};
  std::unique_ptr<float[]> hostCopy_;
  float4 valueOrigin_, linearValueStep_, indexValueStep_;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUITERATOR_H
