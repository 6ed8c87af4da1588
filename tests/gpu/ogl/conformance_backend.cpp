// The OpenGL back end under the conformance tests: its runtime on the
// machine's driver (the ATI flavour on Mesa's llvmpipe). Its iterator
// interpolants carry an offset of 1e-5, which keeps a coordinate that lands
// on a texel edge inside the texel.
#include "runtime/gpu/ogl/oglruntime.h"
#include "tests/gpu/conformance.h"

namespace conformance {

const GPUBackEnd& gpuBackEnd() {
  static const GPUBackEnd backEnd = {
      "OpenGL", []() -> vireo::GPURuntime* { return vireo::OGLRuntime::create(); }, 1e-5};
  return backEnd;
}

}  // namespace conformance
