// The CPU back end under the differential tests, every map cut into bands
// however small, so that the cases' small domains run on the walk by bands.
#include "runtime/cpu/cpubands.h"
#include "runtime/cpu/cpuruntime.h"
#include "tests/gpu/differential.h"

namespace differential {

const BackEnd& backEnd() {
  static const BackEnd backEnd = {"cpu",
                                  []() -> vireo::Runtime* {
                                    vireo::setMinimumBandedElements(1);
                                    return new vireo::CPURuntime();
                                  },
                                  false, "cpukernel"};
  return backEnd;
}

}  // namespace differential
