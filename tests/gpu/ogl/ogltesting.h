// Helpers shared by the OpenGL back end's tests: the fatal-report patterns of
// the GPU back ends, and a GL context made current through the platform's
// WGL stand-in for the tests that need the real driver.
#ifndef KESTREL_TESTS_GPU_OGL_OGLTESTING_H
#define KESTREL_TESTS_GPU_OGL_OGLTESTING_H

#include <csignal>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

// The whole standard error of vireo::reportFatal(unit, N, message), after
// `before`, in this build.
std::string fatalPattern(const std::string& before, const std::string& unit,
                         const std::string& message);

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

// A fatal report of the GPU back ends: the checking build aborts through the
// always-failing precondition, the other ends with exit status 1.
#ifdef VXR_CHECKED
#define EXPECT_FATAL_AFTER(statement, before, unit, message) \
  EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGABRT), \
              ::testing_support::fatalPattern(before, unit, message))
#else
#define EXPECT_FATAL_AFTER(statement, before, unit, message) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(1),       \
              ::testing_support::fatalPattern(before, unit, message))
#endif
#define EXPECT_FATAL(statement, unit, message) EXPECT_FATAL_AFTER(statement, "", unit, message)

#endif  // KESTREL_TESTS_GPU_OGL_OGLTESTING_H
