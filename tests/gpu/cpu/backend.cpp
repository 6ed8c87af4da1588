// The CPU back end under the differential tests, every map cut into bands
// however small, so that the cases' small domains run on the walk by bands.
#include "runtime/cpu/cpubands.h"
#include "runtime/cpu/cpuruntime.h"
#include "tests/gpu/testbackend.h"

namespace testing_support {

const TestBackEnd& testBackEnd() {
  static const TestBackEnd backEnd = {"cpu",
                                      "CPU",
                                      []() -> vireo::Runtime* {
                                        vireo::setMinimumBandedElements(1);
                                        return new vireo::CPURuntime();
                                      },
                                      1e-6,
                                      false,
                                      "cpukernel"};
  return backEnd;
}

}  // namespace testing_support
