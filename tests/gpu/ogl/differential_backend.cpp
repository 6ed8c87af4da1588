// The OpenGL back end under the differential tests, on the machine's driver.
#include "runtime/gpu/ogl/oglruntime.h"
#include "tests/gpu/differential.h"

namespace differential {

const BackEnd& backEnd() {
  static const BackEnd backEnd = {
      "ogl", []() -> vireo::Runtime* { return vireo::OGLRuntime::create(); }, true, "gpukernel"};
  return backEnd;
}

}  // namespace differential
