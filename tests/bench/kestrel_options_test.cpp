// The program's options end to end, on short runs: usage errors, checked
// results (with a program whose kernel table has a faulty kernel), results
// files, --runtime all and --list.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/testing.h"

namespace {

using testing_support::ProcessResult;
using testing_support::runProcess;

// Starts the benchmark as a child process with chosen arguments and environment, then judges it by
// its exit status, its two output streams and the JSON and CSV files it writes. Besides the
// regular program, KESTREL, two variants are run: KESTREL_FAULTY, whose test 9 gives a wrong
// element, and KESTREL_NOEGL, which cannot load its EGL library. The statuses expected are 0 for a
// good run, 1 for a results file that cannot be written, 2 for a usage or device error and 3 for a
// wrong result.
const char kBanner[] = "Kestrel by Quillon ver.0.01 2006/05/01\n\n";

// By default VXR_RUNTIME is unset, so a value in the developer's shell does not steer the child.
// An env passed by the caller replaces this default rather than adding to it.
ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                  const testing_support::EnvChanges& env = {{"VXR_RUNTIME", std::nullopt}}) {
  return runProcess(program, env, "", args);
}

// A final line feed adds no empty entry, but blank lines inside the text count: "a\n\nb\n" gives
// "a", "" and "b". The line counts below therefore include the empty line after the banner.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A file that cannot be opened gives an empty string, which the JSON parser then rejects with an
// exception.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct UsageCase {
  std::vector<std::string> args;
  const char* error;  // the first line of standard error
};

const UsageCase kUsageCases[] = {
    {{"--bogus"}, "kestrel: The following argument was not expected: --bogus"},
    {{"--runtime", "gpu"}, "kestrel: --runtime: gpu not in {cpu,ogl,dx9,all}"},
    {{"--repeat", "0"}, "kestrel: --repeat: Value 0 not in range 1 to 1000000"},
    {{"--repeat", "x"}, "kestrel: --repeat: Value x not in range 1 to 1000000"},
    {{"--tests", "5-3"}, "kestrel: --tests: empty test range: 5-3"},
    {{"--tests", "29"}, "kestrel: --tests: test numbers run from 1 to 28: 29"},
    {{"--tests", "copy"}, "kestrel: --tests: no test named copy"},
    {{"--json"}, "kestrel: --json: 1 required FILE missing"},
};

TEST(KestrelOptions, UsageErrorsPrintTheUsageAndExitTwo) {
  for (const UsageCase& c : kUsageCases) {
    const ProcessResult r = run(KESTREL, c.args);
    EXPECT_EQ(r.exitStatus, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    const auto err = lines(r.err);
    // Has to stop the test here, since err[0] does not exist when standard error is empty.
    ASSERT_FALSE(err.empty()) << c.args[0];
    EXPECT_EQ(err[0], c.error);
    EXPECT_NE(r.err.find("Usage: kestrel [OPTIONS]"), std::string::npos) << r.err;
  }
}

TEST(KestrelOptions, HelpAndVersionGoToStandardOutput) {
  const ProcessResult help = run(KESTREL, {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.err, "");
  for (const char* option : {"--runtime", "--tests LIST", "--repeat N", "--list", "--json FILE",
                             "--csv FILE", "--device N", "--no-check", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const ProcessResult version = run(KESTREL, {"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, std::string("kestrel ") + KESTREL_VERSION + "\n");
}

TEST(KestrelOptions, RunsTheChosenTestsRepeated) {
  const ProcessResult r = run(KESTREL, {"--runtime", "cpu", "--tests", "3,1", "--repeat", "2"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // sizeof includes the array's closing null, hence the - 1. This check also protects the next
  // line, where substr() throws if the output is shorter than the banner.
  ASSERT_EQ(r.out.compare(0, sizeof kBanner - 1, kBanner), 0) << r.out;
  const auto got = lines(r.out.substr(sizeof kBanner - 1));
  ASSERT_EQ(got.size(), 4u) << r.out;
  // Tests are printed in table order, not in the order of the option, and the whole selection is
  // gone through before it repeats: 1, 3, 1, 3.
  for (int i = 0; i < 4; ++i) {
    const char* label = i % 2 == 0 ? "download  (float : 512x 512) : "
                                   : "download  (float :1024x1024) : ";
    EXPECT_EQ(got[i].rfind(label, 0), 0u) << got[i];
  }
}

// The faulty kernel raises element 1000 (row 1, column 488) of test 9's
// output by one; the pattern there is 0.5 + 1000 / 2048.
TEST(KestrelChecks, AWrongElementIsNamedAndTheRunEndsWithThree) {
  const ProcessResult r = run(KESTREL_FAULTY, {"--runtime", "cpu", "--tests", "9,1"});
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.err,
            "kestrel: test 9 opb_copy: wrong result at element 1000 (row 1, column 488, "
            "component 0): got 1.98828125, expected 0.98828125; 1 of 262144 values wrong\n");
  // The other test still ran, after the faulty one.
  const auto got = lines(r.out);
  // Two banner lines and two results. Test 1 is printed before test 9 although the option says
  // 9,1.
  ASSERT_EQ(got.size(), 4u) << r.out;
  EXPECT_EQ(got[2].rfind("download  (float : 512x 512) : ", 0), 0u);
  EXPECT_EQ(got[3].rfind("opb_copy  (float : 512x 512) : ", 0), 0u);
}

TEST(KestrelChecks, TheFaultyKernelPassesUnchecked) {
  // The kernel is as wrong as in the test above, which shows that status 3 there comes from the
  // check alone.
  const ProcessResult r = run(KESTREL_FAULTY, {"--runtime", "cpu", "--tests", "9", "--no-check"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
}

TEST(KestrelChecks, EveryBackEndPassesTheShortTestsChecked) {
  for (const char* runtime : {"cpu", "ogl", "dx9"}) {
    // One 512 x 512 float test each of download, readback, opb_copy, dor_16ops and do__1ops.
    const ProcessResult r = run(KESTREL, {"--runtime", runtime, "--tests", "1,5,9,15,17"});
    EXPECT_EQ(r.exitStatus, 0) << runtime << ": " << r.err;
    EXPECT_EQ(r.err, "") << runtime;
  }
}

TEST(KestrelResults, JsonAndCsvHoldTheRun) {
  const std::string dir = testing_support::makeTempDir();
  const ProcessResult r = run(KESTREL, {"--runtime", "ogl", "--tests", "1,17", "--repeat", "2",
                                        "--json", dir + "/r.json", "--csv", dir + "/r.csv"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(slurp(dir + "/r.json"));
  // doc is const, so operator[] cannot create what is missing, and asking for an absent element is
  // undefined. The sizes are asserted before anything is indexed.
  ASSERT_EQ(doc["runs"].size(), 1u);
  const nlohmann::json& runJson = doc["runs"][0];
  EXPECT_EQ(runJson["runtime_requested"], "ogl");
  EXPECT_EQ(runJson["runtime_used"], "ogl");
  EXPECT_EQ(runJson["kernel_target"], "arb");
  EXPECT_EQ(runJson["software_renderer"], true);
  ASSERT_EQ(runJson["tests"].size(), 2u);
  // Entry 1 is the second chosen test, 17. It is rated by operations, so its byte count is null.
  const nlohmann::json& t = runJson["tests"][1];
  EXPECT_EQ(t["number"], 17);
  EXPECT_EQ(t["label"], "do__1ops  (float : 512x 512)");
  EXPECT_EQ(t["unit"], "BogoGFLOPS");
  // One operation on each of 512 x 512 floats.
  EXPECT_EQ(t["operations_per_iteration"], 262144);
  EXPECT_TRUE(t["bytes_per_iteration"].is_null());
  EXPECT_EQ(t["repetitions"].size(), 2u);
  EXPECT_EQ(t["checked"], true);
  EXPECT_EQ(t["correct"], true);
  const double a = t["repetitions"][0]["rate"];
  const double b = t["repetitions"][1]["rate"];
  // The median of two values is their mean, as 3 is for 2 and 4. This formula holds only while the
  // run uses --repeat 2.
  EXPECT_DOUBLE_EQ(t["median"].get<double>(), (a + b) / 2);
  EXPECT_DOUBLE_EQ(t["minimum"].get<double>(), std::min(a, b));
  // A header and a row per test and repetition: 1, 1, 17, 17.
  const auto csv = lines(slurp(dir + "/r.csv"));
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(csv[0].rfind("version,date,runtime_requested,runtime_used,", 0), 0u);
  // Row 0 is the header. Rows are grouped by test, unlike the printed lines, which go through the
  // selection once per repetition. The comma after the number keeps 1 from matching 17.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NE(csv[i].find(i <= 2 ? ",\"arb\",1,\"download" : ",\"arb\",17,\"do__1ops"),
              std::string::npos)
        << csv[i];
  }
}

TEST(KestrelResults, AFailedResultsWriteIsOneLineAndStatusOne) {
  for (const char* option : {"--json", "--csv"}) {
    // /dev/full can be opened but refuses the data, so the error appears only when writing or
    // flushing.
    const ProcessResult r = run(KESTREL, {"--runtime", "cpu", "--tests", "1", option, "/dev/full"});
    EXPECT_EQ(r.exitStatus, 1) << option;
    EXPECT_EQ(r.err, "kestrel: cannot write /dev/full: No space left on device\n") << option;
  }
  // Here the directory is missing, so opening the file already fails; message form and status stay
  // the same.
  const ProcessResult r =
      run(KESTREL, {"--runtime", "cpu", "--tests", "1", "--json", "/nonexistent/dir/r.json"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "kestrel: cannot write /nonexistent/dir/r.json: No such file or directory\n");
}

TEST(KestrelResults, RuntimeAllRunsEachBackEndInTurn) {
  const std::string dir = testing_support::makeTempDir();
  const ProcessResult r =
      run(KESTREL, {"--runtime", "all", "--tests", "1", "--json", dir + "/all.json"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const auto got = lines(r.out);
  ASSERT_EQ(got.size(), 12u) << r.out;
  const char* names[] = {"cpu", "ogl", "dx9"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[4 * i], std::string("== ") + names[i] + " ==");
    EXPECT_EQ(got[4 * i + 1], "Kestrel by Quillon ver.0.01 2006/05/01");
    EXPECT_EQ(got[4 * i + 3].rfind("download  (float : 512x 512) : ", 0), 0u);
  }
  const nlohmann::json doc = nlohmann::json::parse(slurp(dir + "/all.json"));
  ASSERT_EQ(doc["runs"].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(doc["runs"][i]["runtime_used"], names[i]);
}

// The lines of `program --list`, which always ends with status 0 and starts
// with the CPU's line; the devices' lines follow the three back ends'.
std::vector<std::string> listLines(const std::string& program) {
  const ProcessResult r = run(program, {"--list"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<std::string> got = lines(r.out);
  EXPECT_GE(got.size(), 4u) << r.out;
  // A function that returns a value cannot use ASSERT_GE, so a short list is recorded as a failure
  // above and padded here with empty strings. Callers can then index 0 to 3.
  got.resize(std::max<std::size_t>(got.size(), 4));
  EXPECT_EQ(got[0], "cpu: starts; kernel target cpu");
  return got;
}

TEST(KestrelList, NamesEachBackEndsDriverAndTarget) {
  const auto got = listLines(KESTREL);
  // Mesa's software device at least.
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[3], "EGL devices (--device N):");
  EXPECT_EQ(got[4].rfind("  0: ", 0), 0u) << got[4];
  // The rest of the renderer's name varies with the Mesa build, so the line is matched by its
  // start and by the part after the name.
  EXPECT_EQ(got[1].rfind("ogl: starts; renderer \"llvmpipe", 0), 0u) << got[1];
  EXPECT_NE(got[1].find("(software); kernel target arb"), std::string::npos) << got[1];
  EXPECT_EQ(got[2].rfind("dx9: starts; renderer \"llvmpipe", 0), 0u) << got[2];
  EXPECT_NE(got[2].find("(software); kernel target ps30"), std::string::npos) << got[2];
}

TEST(KestrelList, WithoutEglTheGpuBackEndsDoNotStart) {
  const auto got = listLines(KESTREL_NOEGL);
  // Exactly four: no device lines may follow when EGL is absent. That the CPU back end still
  // starts was checked in listLines().
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3], "EGL devices: none (cannot load libkestrel-absent-egl.so.1)");
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(got[i].rfind(i == 1 ? "ogl: does not start (" : "dx9: does not start (", 0), 0u)
        << got[i];
    EXPECT_NE(got[i].find("libkestrel-absent-egl.so.1"), std::string::npos) << got[i];
  }
}

// Device 0 exists wherever EGL enumerates devices (Mesa's software device
// here); an index past the last device is one clear line and status 2, by
// option or by VXR_DEVICE.
TEST(KestrelDevice, ChoosesAnEglDeviceByIndex) {
  const std::string dir = testing_support::makeTempDir();
  const ProcessResult r =
      run(KESTREL, {"--runtime", "ogl", "--device", "0", "--tests", "1", "--json", dir + "/d.json"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const nlohmann::json doc = nlohmann::json::parse(slurp(dir + "/d.json"));
  EXPECT_EQ(doc["runs"][0]["runtime_used"], "ogl");
  // Which device has index 0 depends on the machine, so the renderer only has to be named.
  EXPECT_FALSE(doc["runs"][0]["renderer"].get<std::string>().empty());
}

TEST(KestrelDevice, AMissingIndexIsAClearError) {
  const ProcessResult byOption = run(KESTREL, {"--runtime", "ogl", "--device", "99"});
  const ProcessResult byEnv =
      run(KESTREL, {"--runtime", "dx9"}, {{"VXR_DEVICE", std::string("99")}});
  // The option and the variable must fail alike, on either GPU back end, and before even the
  // banner is printed.
  for (const ProcessResult* r : {&byOption, &byEnv}) {
    EXPECT_EQ(r->exitStatus, 2);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err.rfind("kestrel: there is no EGL device 99 (", 0), 0u) << r->err;
    // The device count ahead of this text differs between machines, so the message is checked in
    // two pieces around it.
    EXPECT_NE(r->err.find(" devices; see --list)\n"), std::string::npos) << r->err;
  }
  // Text that is not a number gets the same message, quoted as given, and the same status.
  const ProcessResult notNumber = run(KESTREL, {"--tests", "1"}, {{"VXR_DEVICE", std::string("x")}});
  EXPECT_EQ(notNumber.exitStatus, 2);
  EXPECT_EQ(notNumber.err.rfind("kestrel: there is no EGL device x (", 0), 0u) << notNumber.err;
}

TEST(KestrelDevice, WithoutEglNoDeviceCanBeChosen) {
  // Index 0 is the one most likely to exist, so the message must blame the library that cannot be
  // loaded and not the index.
  const ProcessResult r = run(KESTREL_NOEGL, {"--runtime", "ogl", "--device", "0"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kestrel: cannot choose EGL device 0: cannot load libkestrel-absent-egl.so.1\n");
}

}  // namespace
