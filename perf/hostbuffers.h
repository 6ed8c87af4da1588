// Kestrel's four host buffers, for the perf programs that do its tests'
// work: allocated as Kestrel allocates them (malloc, never initialised: no
// test looks at the values, and untouched pages are first touched inside the
// timed loops there too) and freed when the owner goes.
#ifndef KESTREL_PERF_HOSTBUFFERS_H
#define KESTREL_PERF_HOSTBUFFERS_H

#include <cstdlib>

#include "bench/buffers.h"

namespace kestrel_perf {

class OwnedHostBuffers {
 public:
  OwnedHostBuffers()
      : buffers_{std::malloc(kestrel::kFloatBufferBytes), std::malloc(kestrel::kFloat4BufferBytes),
                 std::malloc(kestrel::kFloatBufferBytes),
                 std::malloc(kestrel::kFloat4BufferBytes)} {}
  ~OwnedHostBuffers() {
    std::free(buffers_.float4Result);
    std::free(buffers_.floatResult);
    std::free(buffers_.float4Source);
    std::free(buffers_.floatSource);
  }
  OwnedHostBuffers(const OwnedHostBuffers&) = delete;
  OwnedHostBuffers& operator=(const OwnedHostBuffers&) = delete;

  // False when any buffer could not be allocated.
  bool valid() const {
    return buffers_.floatSource != nullptr && buffers_.float4Source != nullptr &&
           buffers_.floatResult != nullptr && buffers_.float4Result != nullptr;
  }
  const kestrel::HostBuffers& get() const { return buffers_; }

 private:
  kestrel::HostBuffers buffers_;
};

}  // namespace kestrel_perf

#endif  // KESTREL_PERF_HOSTBUFFERS_H
