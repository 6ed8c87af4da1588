// Reading VXR_LOG_LEVEL: the leading integer as atoi reads it, clamped
// instead of wrapped when it does not fit in an int.
#include <climits>

#include <gtest/gtest.h>

#include "runtime/log.h"

namespace {

TEST(LogLevel, ReadsTheLeadingIntegerAndClampsWhatDoesNotFit) {
  struct Case {
    const char* text;
    int level;
  };
  // Expected values worked by hand: atoi's reading where the value fits,
  // INT_MAX / INT_MIN beyond.
  const Case cases[] = {
      {"0", 0},
      {"3", 3},
      {"  7", 7},
      {"+2", 2},
      {"-1", -1},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", INT_MAX},
      {"4294967295", INT_MAX},
      {"4294967296", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483649", INT_MIN},
      {"-4294967295", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vireo::parseLogLevel(c.text), c.level) << '"' << c.text << '"';
  }
}

}  // namespace
