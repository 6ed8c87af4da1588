// Helpers shared by the OpenGL back end's tests: a GL context made current
// through the platform's WGL stand-in for the tests that need the real
// driver. (The fatal-report patterns are in tests/support/testing.h.)
#ifndef KESTREL_TESTS_GPU_OGL_OGLTESTING_H
#define KESTREL_TESTS_GPU_OGL_OGLTESTING_H

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/testing.h"

namespace testing_support {

// Makes a GL context current on this thread the way the back end's hidden
// window does (window class, window, device context, pixel format, context),
// once per process; the context stays current until the tests end. False
// when no context can be made. Programs linking this file run every death
// test in the "threadsafe" style, so that a child never inherits a context
// across fork.
bool makeGLContextCurrent();

// Tests on the real driver: a current context and the back end's entry
// points loaded.
class OGLTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace testing_support

#endif  // KESTREL_TESTS_GPU_OGL_OGLTESTING_H
