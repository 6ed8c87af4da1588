// The GPU back ends' fatal report and the precondition report.
#include <gtest/gtest.h>

#include "runtime/check.h"
#include "runtime/gpu/gpubase.h"
#include "tests/support/testing.h"

namespace {

TEST(ReportFatal, WritesTheSourcePositionAndEnds) {
  // A regular expression, so parentheses and full stops are escaped. The leading anchor allows no
  // output before the report.
  const std::string line =
      "^Vireo Runtime \\(gpu\\) - gpuruntime\\(28\\): No context provided for gpu runtime\\.\n";
#ifdef VXR_CHECKED
  // The checking build ends through the always-failing precondition.
  EXPECT_EXIT(vireo::reportFatal("gpuruntime", 28, "No context provided for gpu runtime."),
              ::testing::KilledBySignal(SIGABRT),
              line + "gpubase\\([0-9]+\\): precondition failed: false\n$");
#else
  // Runs in a child process, since the call does not return; the closing anchor rejects further
  // output.
  EXPECT_EXIT(vireo::reportFatal("gpuruntime", 28, "No context provided for gpu runtime."),
              ::testing::ExitedWithCode(1), line + "$");
#endif
}

TEST(ReportFatal, KeepsAMessagesOwnLineFeed) {
#ifndef VXR_CHECKED
  // The report adds its line feed even when the message ends in one, hence two. A checking build
  // compiles this test empty.
  EXPECT_EXIT(vireo::reportFatal("gpukernel", 7, "not implemented\n"),
              ::testing::ExitedWithCode(1),
              "^Vireo Runtime \\(gpu\\) - gpukernel\\(7\\): not implemented\n\n$");
#endif
}

// VXR_FATAL reports under the calling scope's kSourceUnit at the line of the
// macro's name, also when the call spans lines; VXR_FATAL_AS under the unit
// it is given.
TEST(ReportFatal, TheMacrosReportTheCallersUnitAndLine) {
  static constexpr char kSourceUnit[] = "gpustream";
  static constexpr char kKernelUnit[] = "oglkernel";
  const int line = __LINE__ + 1;
  EXPECT_FATAL_AT(VXR_FATAL("Expected stream with rank of 4"), "gpustream", line,
                  "Expected stream with rank of 4");
  const int first = __LINE__ + 1;
  EXPECT_FATAL_AT(VXR_FATAL(
                      "Expected stream with rank of 4"),
                  "gpustream", first, "Expected stream with rank of 4");
  const int other = __LINE__ + 1;
  EXPECT_FATAL_AT(VXR_FATAL_AS(kKernelUnit, "Null Texture"), "oglkernel", other, "Null Texture");
}

}  // namespace
