/*
 * Builds death-test patterns in which the caller's text matches literally and just the
 * parenthesized number may vary.
 */
#include "tests/support/testing.h"


namespace testing_support {

std::string regexEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Unescaped, `a[i]` would match "ai"; it becomes `a\[i\]`.
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string preconditionPattern(const std::string& unit, const std::string& condition) {
  return "^" + regexEscape(unit) + "\\(" KESTREL_DIGITS "\\): precondition failed: " +
         regexEscape(condition) + "\n$";
}

std::string errorPattern(const std::string& unit, const std::string& message) {
  // The anchors reject any output before or after the report.
  return "^Vireo Runtime - " + regexEscape(unit) + "\\(" KESTREL_DIGITS "\\): " + regexEscape(message) +
         "\n$";
}

// GoogleTest runs this before the first test.
void ThreadsafeDeathTests::SetUp() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

}  // namespace testing_support
