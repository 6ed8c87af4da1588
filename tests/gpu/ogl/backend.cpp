// The OpenGL back end under the conformance and differential tests: its
// runtime on the machine's driver (the ATI flavour on Mesa's llvmpipe). Its
// iterator interpolants carry an offset of 1e-5, which keeps a coordinate
// that lands on a texel edge inside the texel.
#include "runtime/gpu/ogl/oglruntime.h"
#include "tests/gpu/testbackend.h"

namespace testing_support {

const TestBackEnd& testBackEnd() {
  static const TestBackEnd backEnd = {
      "ogl", "OpenGL", []() -> vireo::Runtime* { return vireo::OGLRuntime::create(); }, 1e-5,
      true, "gpukernel"};
  return backEnd;
}

}  // namespace testing_support
