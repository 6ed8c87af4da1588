// The CPU back end under the differential tests.
#include "runtime/cpu/cpuruntime.h"
#include "tests/gpu/differential.h"

namespace differential {

const BackEnd& backEnd() {
  static const BackEnd backEnd = {
      "cpu", []() -> vireo::Runtime* { return new vireo::CPURuntime(); }, false, "cpukernel"};
  return backEnd;
}

}  // namespace differential
