// Helpers shared by the test programs: death-test patterns for the runtime's
// reports, and running a program with a chosen environment.
#ifndef KESTREL_TESTS_SUPPORT_TESTING_H
#define KESTREL_TESTS_SUPPORT_TESTING_H

#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// One or more decimal digits in the regular expressions GoogleTest matches
// death-test output with: POSIX extended ones on Linux, its own simple ones
// on Windows, which have no bracket expressions.
#if GTEST_USES_POSIX_RE
#define KESTREL_DIGITS "[0-9]+"
#else
#define KESTREL_DIGITS "\\d+"
#endif

namespace testing_support {

// `text` with every regular-expression metacharacter escaped.
std::string regexEscape(const std::string& text);

// The whole standard error of a violated precondition.
std::string preconditionPattern(const std::string& unit, const std::string& condition);
// The whole standard error of a check that holds in both builds.
std::string errorPattern(const std::string& unit, const std::string& message);

struct ProcessResult {
  int exitStatus = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Environment changes: a value sets the variable, nullopt unsets it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs `program` with `args` (none by default), the current environment
// changed by `env`, and the working directory `cwd` (unchanged when empty).
ProcessResult runProcess(const std::string& program, const EnvChanges& env,
                         const std::string& cwd = "",
                         const std::vector<std::string>& args = {});
// Runs argv[0] (a path) with the arguments argv[1...], directly, never
// through a shell; otherwise as runProcess. An empty argv runs nothing and
// answers exit status 127.
ProcessResult runCommand(const std::vector<std::string>& argv, const EnvChanges& env,
                         const std::string& cwd = "");

// A fresh empty directory under the system's temporary directory.
std::string makeTempDir();

// For a death-test child that must see an allocation fail: caps the
// process's address space at 64 GiB, so that allocations of a terabyte
// fail whatever the machine's overcommit policy. Under AddressSanitizer or
// ThreadSanitizer, whose shadow memory already exceeds any cap, it does
// nothing: the sanitizer refuses such sizes itself (allocator_may_return_null=1
// in the test presets makes that a null result, as without it).
void capAddressSpace();

// A stream element size times an element count that no allocator serves:
// 16 float4 fields (256 bytes) of 65535 x 65535 elements, 1.1 TB.
constexpr unsigned kHugeFieldCount = 16;
constexpr unsigned kHugeExtent = 65535;

// Makes death tests re-run the program in the child rather than fork a
// process that holds a driver's threads and contexts. A program that starts
// a driver registers it once:
//   const auto* const gDeathTestStyle =
//       ::testing::AddGlobalTestEnvironment(new testing_support::ThreadsafeDeathTests);
class ThreadsafeDeathTests : public ::testing::Environment {
 public:
  void SetUp() override;
};

// The whole standard error of a GPU fatal report from `unit` written after
// `before`: the report line, then in the checking build the always-failing
// precondition that ends the process. Inline, so that it follows the
// VXR_CHECKED of the test program that includes it.
inline std::string fatalPattern(const std::string& before, const std::string& unit,
                                const std::string& message) {
  std::string pattern = "^" + regexEscape(before) + "Vireo Runtime \\(gpu\\) - " +
                        regexEscape(unit) + "\\(" KESTREL_DIGITS "\\): " + regexEscape(message) + "\n";
#ifdef VXR_CHECKED
  pattern += "gpubase\\(" KESTREL_DIGITS "\\): precondition failed: false\n";
#endif
  return pattern + "$";
}

// The same report from `unit` at `line` exactly, with nothing before it.
inline std::string fatalPatternAt(const std::string& unit, int line, const std::string& message) {
  std::string pattern = "^Vireo Runtime \\(gpu\\) - " + regexEscape(unit) + "\\(" +
                        std::to_string(line) + "\\): " + regexEscape(message) + "\n";
#ifdef VXR_CHECKED
  pattern += "gpubase\\(" KESTREL_DIGITS "\\): precondition failed: false\n";
#endif
  return pattern + "$";
}

}  // namespace testing_support

// A violated precondition: in the checking build the process aborts with the
// condition's report; the other build does not check it.
#ifdef VXR_CHECKED
#define EXPECT_PRECONDITION_DEATH(statement, unit, condition)          \
  EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGABRT),           \
              ::testing_support::preconditionPattern(unit, condition))
#endif

// A violated precondition that also guards memory: the checking build aborts
// with the precondition; the other build ends with the runtime's error.
#ifdef VXR_CHECKED
#define EXPECT_GUARDED_DEATH(statement, unit, condition, message) \
  EXPECT_PRECONDITION_DEATH(statement, unit, condition)
#else
#define EXPECT_GUARDED_DEATH(statement, unit, condition, message) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(1),             \
              ::testing_support::errorPattern(unit, message))
#endif

// A check that holds in both builds.
#define EXPECT_ERROR_DEATH(statement, unit, message)   \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), \
              ::testing_support::errorPattern(unit, message))

// How a GPU fatal report (reportFatal) ends the process: the checking
// build aborts, the other exits with status 1.
#ifdef VXR_CHECKED
#define KESTREL_FATAL_EXIT ::testing::KilledBySignal(SIGABRT)
#else
#define KESTREL_FATAL_EXIT ::testing::ExitedWithCode(1)
#endif

// A GPU fatal report from `unit`, after `before` was written.
#define EXPECT_FATAL_AFTER(statement, before, unit, message) \
  EXPECT_EXIT(statement, KESTREL_FATAL_EXIT,                 \
              ::testing_support::fatalPattern(before, unit, message))
#define EXPECT_FATAL(statement, unit, message) EXPECT_FATAL_AFTER(statement, "", unit, message)

// A GPU fatal report from `unit` at `line`, the only output.
#define EXPECT_FATAL_AT(statement, unit, line, message) \
  EXPECT_EXIT(statement, KESTREL_FATAL_EXIT,             \
              ::testing_support::fatalPatternAt(unit, line, message))

#endif  // KESTREL_TESTS_SUPPORT_TESTING_H
