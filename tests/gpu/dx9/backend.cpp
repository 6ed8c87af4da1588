// The Direct3D 9 back end under the conformance and differential tests: its
// runtime on a device of its own (the Direct3D 9 stand-in over the
// machine's OpenGL driver). Its iterator interpolants carry no offset:
// Direct3D's pixel centres lie on integer positions, where the
// interpolants take their exact values.
#include "runtime/gpu/dx9/dx9runtime.h"
#include "tests/gpu/testbackend.h"

namespace testing_support {

const TestBackEnd& testBackEnd() {
  static const TestBackEnd backEnd = {
      "dx9", "Direct3D 9",
      []() -> vireo::Runtime* { return vireo::GPURuntimeDX9::create(nullptr); }, 0.0, true,
      "gpukernel"};
  return backEnd;
}

}  // namespace testing_support
