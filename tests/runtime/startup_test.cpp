// Back-end selection and the start-up log line, checked on a small program
// that starts the runtime under a chosen environment.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/testing.h"

namespace {

using testing_support::EnvChanges;
using testing_support::runProcess;

const char kUnsetWarning[] =
    "*****WARNING*****WARNING**********\n"
    "*****WARNING*****WARNING**********\n"
    "*****WARNING*****WARNING**********\n"
    "**********************************\n"
    "*                                *\n"
    "* VXR_RUNTIME env variable is    *\n"
    "* not set. Defaulting to CPU     *\n"
    "* runtime.                       *\n"
    "*                                *\n"
    "* CPU Backend:                   *\n"
    "* VXR_RUNTIME = cpu              *\n"
    "*                                *\n"
    "* OpenGL Backend:                *\n"
    "* VXR_RUNTIME = ogl              *\n"
    "*                                *\n"
    "* DirectX9 Backend:              *\n"
    "* VXR_RUNTIME = dx9              *\n"
    "*                                *\n"
    "**********************************\n"
    "******WARNING*****WARNING*********\n"
    "******WARNING*****WARNING*********\n"
    "******WARNING*****WARNING*********\n\n";

std::string unknownListing(const std::string& name) {
  return "Unknown runtime requested: " + name +
         "\n"
         "Runtimes:\n\n"
         "  CPU Backend:                   \n"
         "  VXR_RUNTIME = cpu              \n"
         "                                 \n"
         "  OpenGL Backend:                \n"
         "  VXR_RUNTIME = ogl              \n"
         "                                 \n"
         "  DirectX9 Backend:              \n"
         "  VXR_RUNTIME = dx9              \n"
         "                                \n"
         "Falling back to CPU...\n";
}

// Every variable the runtime reads, cleared, then `changes` applied.
EnvChanges cleanEnv(EnvChanges changes) {
  EnvChanges env = {{"VXR_RUNTIME", std::nullopt},
                    {"VXR_CPU_THREADS", std::nullopt},
                    {"VXR_LOG_LEVEL", std::nullopt},
                    {"VXR_LOG_PATH", std::nullopt},
                    {"VXR_LOG_PREFIX", std::nullopt}};
  env.insert(env.end(), changes.begin(), changes.end());
  return env;
}

struct SelectionCase {
  const char* name;
  std::optional<std::string> runtime;
  std::string expectedErr;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, WritesExactlyTheSelectionMessages) {
  const SelectionCase& c = GetParam();
  const auto result = runProcess(STARTUP_PROBE, cleanEnv({{"VXR_RUNTIME", c.runtime}}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, c.expectedErr);
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Runtimes, SelectionTest,
    ::testing::Values(
        SelectionCase{"Unset", std::nullopt, kUnsetWarning},
        SelectionCase{"Cpu", "cpu", ""},
        SelectionCase{"UpperCaseCpu", "CPU", unknownListing("CPU")},
        SelectionCase{"MixedCaseDx9", "Dx9", unknownListing("Dx9")},
        SelectionCase{"Empty", "", unknownListing("")},
        SelectionCase{"Other", "vulkan", unknownListing("vulkan")},
        // This machine's driver serves both GPU back ends: Direct3D 9 (over
        // the stand-in) and OpenGL (the ATI extension set) start without a
        // word.
        SelectionCase{"Dx9", "dx9", ""},
        SelectionCase{"Ogl", "ogl", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The same program built over a GL platform layer that finds no EGL library,
// as on a machine without OpenGL: the CPU back end still runs, and asking
// for OpenGL ends where the hidden window cannot be made.
TEST(WithoutOpenGL, TheCpuBackEndStillRuns) {
  auto result = runProcess(STARTUP_PROBE_NOEGL, cleanEnv({}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, kUnsetWarning);
  result = runProcess(STARTUP_PROBE_NOEGL, cleanEnv({{"VXR_RUNTIME", "cpu"}}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  // The Direct3D 9 back end's window needs the display too: it cannot be
  // made, and the CPU back end runs.
  result = runProcess(STARTUP_PROBE_NOEGL, cleanEnv({{"VXR_RUNTIME", "dx9"}}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err,
            "Vireo Runtime (gpu) - Could not create offscreen window."
            "Unable to initialize DX9 runtime, falling back to CPU\n");
}

// With a log level, each back end also says why it could not start, before
// the messages above (which stay the same).
TEST(WithoutOpenGL, TheLogSaysWhyDirect3D9CannotStart) {
  const auto result = runProcess(
      STARTUP_PROBE_NOEGL, cleanEnv({{"VXR_RUNTIME", "dx9"}, {"VXR_LOG_LEVEL", "0"}}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err,
            "Vireo Runtime starting up\n"
            "GPU - Cannot create the Direct3D 9 window: no OpenGL display: cannot load "
            "libkestrel-absent-egl.so.1\n"
            "Vireo Runtime (gpu) - Could not create offscreen window."
            "Unable to initialize DX9 runtime, falling back to CPU\n");
}

TEST(WithoutOpenGL, TheLogSaysWhyTheOpenGLWindowCannotBeMade) {
  const auto result = runProcess(
      STARTUP_PROBE_NOEGL, cleanEnv({{"VXR_RUNTIME", "ogl"}, {"VXR_LOG_LEVEL", "0"}}));
  const std::string expected =
      "^Vireo Runtime starting up\n"
      "GPU - Cannot create the OpenGL window: no OpenGL display: cannot load "
      "libkestrel-absent-egl\\.so\\.1\n"
      "Vireo Runtime \\(gpu\\) - oglwindow\\([0-9]+\\): Failed to create window\n";
  EXPECT_TRUE(std::regex_search(result.err, std::regex(expected))) << result.err;
}

TEST(WithoutOpenGL, AskingForOpenGLEndsWithoutAWindow) {
  const auto result = runProcess(STARTUP_PROBE_NOEGL, cleanEnv({{"VXR_RUNTIME", "ogl"}}));
  const std::string fatal = "^Vireo Runtime \\(gpu\\) - oglwindow\\([0-9]+\\): Failed to create window\n";
#ifdef VXR_CHECKED
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_TRUE(std::regex_search(
      result.err, std::regex(fatal + "gpubase\\([0-9]+\\): precondition failed: false\n$")))
      << result.err;
#else
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(std::regex_search(result.err, std::regex(fatal + "$"))) << result.err;
#endif
}

// A driver without GL_ARB_fragment_program (Mesa told to hide it) that
// still lists GL_ARB_fragment_program_shadow: the OpenGL start-up names the
// missing extension and ends, rather than starting without fragment
// programs.
TEST(OpenGLStartup, HiddenFragmentProgramsEndTheStartWithTheirName) {
  const auto result = runProcess(
      STARTUP_PROBE, cleanEnv({{"VXR_RUNTIME", "ogl"},
                               {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_fragment_program"}}));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex("Extension GL_ARB_fragment_program not found for graphics card: \n [^\n]+\n")))
      << result.err;
}

// A driver the Direct3D 9 stand-in cannot use (fragment programs hidden)
// falls back to the CPU; the log names the missing extension.
TEST(Direct3D9Startup, TheLogNamesTheExtensionTheDeviceLacks) {
  EnvChanges env = {{"VXR_RUNTIME", "dx9"},
                    {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_fragment_program"}};
  const std::string messages =
      "Vireo Runtime (gpu) - Could not create Direct3D device."
      "Unable to initialize DX9 runtime, falling back to CPU\n";
  auto result = runProcess(STARTUP_PROBE, cleanEnv(env));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, messages);
  env.push_back({"VXR_LOG_LEVEL", "0"});
  result = runProcess(STARTUP_PROBE, cleanEnv(env));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err,
            "Vireo Runtime starting up\n"
            "GPU - Cannot create the Direct3D 9 device: the OpenGL driver lacks "
            "GL_ARB_fragment_program\n" + messages);
}

// A driver with neither extension set (the ATI set's float textures hidden)
// falls back to the CPU; the log lists what each flavour lacks.
TEST(OpenGLStartup, TheLogListsWhatEachFlavourLacks) {
  EnvChanges env = {{"VXR_RUNTIME", "ogl"}, {"MESA_EXTENSION_OVERRIDE", "-GL_ATI_texture_float"}};
  const std::string message = "Unable to initialize OpenGL runtime, falling back to CPU\n";
  auto result = runProcess(STARTUP_PROBE, cleanEnv(env));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, message);
  env.push_back({"VXR_LOG_LEVEL", "0"});
  result = runProcess(STARTUP_PROBE, cleanEnv(env));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err,
            "Vireo Runtime starting up\n"
            "GPU - The OpenGL driver lacks extensions of both flavours: NVIDIA needs "
            "GL_NV_float_buffer GL_NV_fragment_program; ATI needs GL_ATI_texture_float\n" +
                message);
}

// The CPU back end's thread count is read when it starts: a text that is
// not a count from 1 to 256 is reported there, once, and one thread per
// processor used; a good count, or none, says nothing.
TEST(StartupThreads, ABadCPUThreadCountIsReportedAndTheDefaultUsed) {
  const unsigned processors = std::min(256u, std::max(1u, std::thread::hardware_concurrency()));
  for (const std::string bad : {"0", "-2", "two", "3 ", "257"}) {
    const auto result = runProcess(
        STARTUP_PROBE, cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_CPU_THREADS", bad}}));
    EXPECT_EQ(result.exitStatus, 0) << bad;
    EXPECT_EQ(result.err, "Vireo Runtime - VXR_CPU_THREADS=" + bad +
                              " is not a thread count from 1 to 256; using " +
                              std::to_string(processors) + " (one per processor)\n");
  }
  for (const std::string good : {"1", "3", "256", ""}) {
    const auto result = runProcess(
        STARTUP_PROBE, cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_CPU_THREADS", good}}));
    EXPECT_EQ(result.exitStatus, 0) << good;
    EXPECT_EQ(result.err, "") << good;
  }
}

TEST(StartupLog, LevelZeroWritesThePrefixedStartLine) {
  const auto result = runProcess(
      STARTUP_PROBE,
      cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_LOG_LEVEL", "0"}, {"VXR_LOG_PREFIX", "P"}}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "PVireo Runtime starting up\n");
}

TEST(StartupLog, NothingIsLoggedWithoutALevel) {
  const auto result = runProcess(
      STARTUP_PROBE, cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_LOG_PREFIX", "P"}}));
  EXPECT_EQ(result.err, "");
}

TEST(StartupLog, NegativeLevelLogsNothing) {
  const auto result = runProcess(STARTUP_PROBE,
                                 cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_LOG_LEVEL", "-1"}}));
  EXPECT_EQ(result.err, "");
}

TEST(StartupLog, NonNumericLevelMeansZero) {
  const auto result = runProcess(STARTUP_PROBE,
                                 cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_LOG_LEVEL", "verbose"}}));
  EXPECT_EQ(result.err, "Vireo Runtime starting up\n");
}

// Levels beyond int clamp rather than wrap: 4294967295 is everything (it
// used to wrap to -1, nothing), -4294967295 nothing (it used to wrap to 1).
TEST(StartupLog, LevelsBeyondIntClamp) {
  auto result = runProcess(STARTUP_PROBE,
                           cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_LOG_LEVEL", "4294967295"}}));
  EXPECT_EQ(result.err, "Vireo Runtime starting up\n");
  result = runProcess(STARTUP_PROBE,
                      cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_LOG_LEVEL", "-4294967295"}}));
  EXPECT_EQ(result.err, "");
}

TEST(StartupLog, EmptyPathMeansStandardError) {
  const auto result = runProcess(
      STARTUP_PROBE,
      cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_LOG_LEVEL", "0"}, {"VXR_LOG_PATH", ""}}));
  EXPECT_EQ(result.err, "Vireo Runtime starting up\n");
}

TEST(StartupLog, StartLineComesBeforeTheSelectionMessages) {
  const auto result = runProcess(
      STARTUP_PROBE, cleanEnv({{"VXR_RUNTIME", "x"}, {"VXR_LOG_LEVEL", "0"}}));
  EXPECT_EQ(result.err, "Vireo Runtime starting up\n" + unknownListing("x"));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(StartupLog, PathReceivesTheLinesAndStandardErrorStaysQuiet) {
  const std::string dir = testing_support::makeTempDir();
  const std::string path = dir + "/vireo.log";
  {
    std::ofstream old(path);
    old << "old contents that must be truncated\n";
  }
  const auto result = runProcess(STARTUP_PROBE, cleanEnv({{"VXR_RUNTIME", "cpu"},
                                                          {"VXR_LOG_LEVEL", "0"},
                                                          {"VXR_LOG_PREFIX", "[v] "},
                                                          {"VXR_LOG_PATH", path}}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(path), "[v] Vireo Runtime starting up\n");
}

TEST(StartupLog, PathIsNotCreatedWhenNothingIsLogged) {
  const std::string path = testing_support::makeTempDir() + "/vireo.log";
  const auto result = runProcess(
      STARTUP_PROBE, cleanEnv({{"VXR_RUNTIME", "cpu"}, {"VXR_LOG_PATH", path}}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(exists(path));
}

TEST(StartupLog, UnopenablePathLosesTheLinesSilently) {
  const std::string path = testing_support::makeTempDir() + "/missing-dir/vireo.log";
  const auto result = runProcess(STARTUP_PROBE, cleanEnv({{"VXR_RUNTIME", "cpu"},
                                                          {"VXR_LOG_LEVEL", "4"},
                                                          {"VXR_LOG_PATH", path}}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(exists(path));
}

}  // namespace
