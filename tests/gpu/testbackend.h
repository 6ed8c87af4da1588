// The back end a conformance or differential test program runs on, one per
// program: each back end's folder, tests/gpu/<name>/ (named as the runtime's
// registry, runtime/backends.h, names the back end), defines testBackEnd()
// in its backend.cpp, which both suites' programs of that back end link.
#ifndef KESTREL_TESTS_GPU_TESTBACKEND_H
#define KESTREL_TESTS_GPU_TESTBACKEND_H

#include "vireo/vxr.h"

namespace testing_support {

struct TestBackEnd {
  // Its name in the runtime's registry ("cpu", "ogl", "dx9").
  const char* name;
  // Its name in the conformance suite's messages ("OpenGL", "Direct3D 9").
  const char* title;
  // Its runtime, made directly (not through vireo::Runtime::instance); null
  // when it cannot start on this machine.
  vireo::Runtime* (*create)();
  // What its iterators add to every iterator value: 1e-6 on the CPU; on a
  // GPU back end, its context's iterator interpolants' offset.
  double iteratorOffset;
  // Whether its fragment programs flush denormal operands and results to
  // zero (the GPU back ends on this driver).
  bool flushesDenormals;
  // The source unit that reports a kernel argument outside its stream.
  const char* kernelUnit;
};
const TestBackEnd& testBackEnd();

}  // namespace testing_support

#endif  // KESTREL_TESTS_GPU_TESTBACKEND_H
