// The Direct3D 9 back end under the differential tests, through the
// Direct3D 9 stand-in over the machine's OpenGL driver.
#include "runtime/gpu/dx9/dx9runtime.h"
#include "tests/gpu/differential.h"

namespace differential {

const BackEnd& backEnd() {
  static const BackEnd backEnd = {
      "dx9", []() -> vireo::Runtime* { return vireo::GPURuntimeDX9::create(nullptr); }, true, "gpukernel"};
  return backEnd;
}

}  // namespace differential
