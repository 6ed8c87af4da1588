// The benchmark program end to end: banner, result lines, messages, status.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testing.h"

namespace {

using testing_support::runProcess;

struct ExpectedLine {
  const char* label;
  const char* unit;  // "GiB/sec" or "BogoGFLOPS"
  const char* size;  // units / 2^20 with two decimals
};

const ExpectedLine kLines[] = {
    {"download  (float : 512x 512)", "GiB/sec", "1.00"},
    {"download  (float4: 512x 512)", "GiB/sec", "4.00"},
    {"download  (float :1024x1024)", "GiB/sec", "4.00"},
    {"download  (float4:1024x1024)", "GiB/sec", "16.00"},
    {"readback  (float : 512x 512)", "GiB/sec", "1.00"},
    {"readback  (float4: 512x 512)", "GiB/sec", "4.00"},
    {"readback  (float :1024x1024)", "GiB/sec", "4.00"},
    {"readback  (float4:1024x1024)", "GiB/sec", "16.00"},
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void expectBenchmarkOutput(const std::string& program) {
  const auto result = runProcess(program, {{"VXR_RUNTIME", std::nullopt},
                                           {"VXR_LOG_LEVEL", std::nullopt}});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::string banner = "Kestrel by Quillon ver.0.01 2006/05/01\n\n";
  ASSERT_EQ(result.out.substr(0, banner.size()), banner);
  const std::vector<std::string> got = lines(result.out.substr(banner.size()));
  ASSERT_EQ(got.size(), std::size(kLines)) << result.out;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const ExpectedLine& e = kLines[i];
    const std::string sizeUnit = std::string(e.unit) == "GiB/sec" ? "MiB" : "Mop";
    const std::regex pattern(testing_support::regexEscape(e.label) + " : (inf|[0-9]+\\.[0-9]{3})" +
                             testing_support::regexEscape(e.unit) + " \\(" +
                             testing_support::regexEscape(e.size) + sizeUnit +
                             " x 1024 in [0-9]+\\.[0-9]{3}sec\\)");
    EXPECT_TRUE(std::regex_match(got[i], pattern)) << "test " << i + 1 << ": " << got[i];
  }
  // The unset variable's warning block is all that standard error holds.
  const std::vector<std::string> err = lines(result.err);
  ASSERT_EQ(err.size(), 23u) << result.err;  // 22 lines and the empty one
  EXPECT_EQ(err.front(), "*****WARNING*****WARNING**********");
  EXPECT_EQ(err[21], "******WARNING*****WARNING*********");
  EXPECT_EQ(err[22], "");
}

TEST(Kestrel, RunsEveryTestOnTheCpu) { expectBenchmarkOutput(KESTREL); }

TEST(KestrelChecked, RunsEveryTestOnTheCpu) { expectBenchmarkOutput(KESTREL_CHECKED); }

}  // namespace
