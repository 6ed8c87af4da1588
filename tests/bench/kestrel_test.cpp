// The benchmark program end to end: banner, result lines, messages, status.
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
    {"opb_copy  (float : 512x 512)", "GiB/sec", "1.00"},
    {"opb_copy  (float4: 512x 512)", "GiB/sec", "4.00"},
    {"opb_copy  (float :1024x1024)", "GiB/sec", "4.00"},
    {"opb_copy  (float4:1024x1024)", "GiB/sec", "16.00"},
    {"dor_copy  (float : 512x 512)", "GiB/sec", "1.00"},
    {"dor_copy  (float4: 512x 512)", "GiB/sec", "4.00"},
    {"dor_16ops (float : 512x 512)", "GiB/sec", "1.00"},
    {"dor_16ops (float4: 512x 512)", "GiB/sec", "4.00"},
    {"do__1ops  (float : 512x 512)", "BogoGFLOPS", "0.25"},
    {"do__1ops  (float4: 512x 512)", "BogoGFLOPS", "1.00"},
    {"do__16ops (float : 512x 512)", "BogoGFLOPS", "4.00"},
    {"do__16ops (float4: 512x 512)", "BogoGFLOPS", "16.00"},
    {"do__64ops (float : 512x 512)", "BogoGFLOPS", "16.00"},
    {"do__64ops (float4: 512x 512)", "BogoGFLOPS", "64.00"},
    {"op__1ops  (float :1024x1024)", "BogoGFLOPS", "1.00"},
    {"op__1ops  (float4:1024x1024)", "BogoGFLOPS", "4.00"},
    {"op__16ops (float :1024x1024)", "BogoGFLOPS", "16.00"},
    {"op__16ops (float4:1024x1024)", "BogoGFLOPS", "64.00"},
    {"op__64ops (float :1024x1024)", "BogoGFLOPS", "64.00"},
    {"op__64ops (float4:1024x1024)", "BogoGFLOPS", "256.00"},
};

// Digits, a point and exactly three decimals, as "%3.3f" prints.
bool isFixed3(const std::string& text) {
  const std::size_t point = text.find('.');
  if (point == std::string::npos || point == 0 || text.size() - point != 4) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != point && (text[i] < '0' || text[i] > '9')) return false;
  return true;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs the program with VXR_RUNTIME set to `runtime` (unset when nullopt)
// and checks the banner and the 28 lines; returns standard error.
std::string expectBenchmarkOutput(const std::string& program,
                                  const std::optional<std::string>& runtime) {
  const auto result = runProcess(program, {{"VXR_RUNTIME", runtime},
                                           {"VXR_LOG_LEVEL", std::nullopt}});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::string banner = "Kestrel by Quillon ver.0.01 2006/05/01\n\n";
  EXPECT_EQ(result.out.substr(0, banner.size()), banner);
  const std::vector<std::string> got = lines(result.out.substr(banner.size()));
  EXPECT_EQ(got.size(), std::size(kLines)) << result.out;
  if (got.size() != std::size(kLines)) return result.err;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const ExpectedLine& e = kLines[i];
    const std::string sizeUnit = std::string(e.unit) == "GiB/sec" ? "MiB" : "Mop";
    // "<label> : <rate><unit> (<size><MiB|Mop> x 1024 in <seconds>sec)"
    const std::string head = std::string(e.label) + " : ";
    const std::string middle = std::string(e.unit) + " (" + e.size + sizeUnit + " x 1024 in ";
    const std::string& line = got[i];
    const std::size_t at = line.find(middle);
    EXPECT_EQ(line.compare(0, head.size(), head), 0) << "test " << i + 1 << ": " << line;
    EXPECT_NE(at, std::string::npos) << "test " << i + 1 << ": " << line;
    if (at == std::string::npos) continue;
    EXPECT_TRUE(isFixed3(line.substr(head.size(), at - head.size())) ||
                line.substr(head.size(), at - head.size()) == "inf")
        << line;
    const std::string tail = line.substr(at + middle.size());
    EXPECT_GE(tail.size(), 4u) << line;
    if (tail.size() < 4) continue;
    EXPECT_EQ(tail.substr(tail.size() - 4), "sec)") << line;
    EXPECT_TRUE(isFixed3(tail.substr(0, tail.size() - 4))) << line;
  }
  return result.err;
}

void expectUnsetWarningOnly(const std::string& err) {
  // The unset variable's warning block is all that standard error holds.
  const std::vector<std::string> lines_ = lines(err);
  ASSERT_EQ(lines_.size(), 23u) << err;  // 22 lines and the empty one
  EXPECT_EQ(lines_.front(), "*****WARNING*****WARNING**********");
  EXPECT_EQ(lines_[21], "******WARNING*****WARNING*********");
  EXPECT_EQ(lines_[22], "");
}

TEST(Kestrel, RunsEveryTestOnTheCpu) {
  expectUnsetWarningOnly(expectBenchmarkOutput(KESTREL, std::nullopt));
}

TEST(KestrelChecked, RunsEveryTestOnTheCpu) {
  expectUnsetWarningOnly(expectBenchmarkOutput(KESTREL_CHECKED, std::nullopt));
}

// This machine's OpenGL driver (Mesa's llvmpipe here) runs the whole
// benchmark: nothing on standard error, so no GL error and no fallback.
TEST(Kestrel, RunsEveryTestOnOpenGL) { EXPECT_EQ(expectBenchmarkOutput(KESTREL, "ogl"), ""); }

TEST(KestrelChecked, RunsEveryTestOnOpenGL) {
  EXPECT_EQ(expectBenchmarkOutput(KESTREL_CHECKED, "ogl"), "");
}

// The same through the Direct3D 9 back end, whose stand-in draws with the
// same driver: nothing on standard error, so no shader or device message
// and no fallback.
TEST(Kestrel, RunsEveryTestOnDirect3D9) { EXPECT_EQ(expectBenchmarkOutput(KESTREL, "dx9"), ""); }

TEST(KestrelChecked, RunsEveryTestOnDirect3D9) {
  EXPECT_EQ(expectBenchmarkOutput(KESTREL_CHECKED, "dx9"), "");
}

}  // namespace
