// The benchmark's checked output: every line written through at once, and a
// failed write reported with its cause and a failing exit status, both on
// the helper alone and on the program end to end.
#include "bench/output.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/testing.h"

namespace {

const char kBanner[] = "Kestrel by Quillon ver.0.01 2006/05/01\n\n";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---------------------------------------------------------------------------
// The helper

TEST(Output, EachPrintReachesTheFileAtOnce) {
  const std::string path = testing_support::makeTempDir() + "/out";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  kestrel::Output out(file, path, true);
  ASSERT_TRUE(out.print("%s : %d\n", "first", 1));
  // Read back through another descriptor before anything else happens.
  EXPECT_EQ(slurp(path), "first : 1\n");
  ASSERT_TRUE(out.print("%s\n", "second"));
  EXPECT_EQ(slurp(path), "first : 1\nsecond\n");
  EXPECT_TRUE(out.close());
  EXPECT_FALSE(out.failed());
  EXPECT_EQ(out.failure(), "");
}

TEST(Output, FailedWritesNameTheFileAndTheCause) {
  struct Case {
    const char* path;
    const char* mode;
    const char* failure;
  };
  // /dev/full refuses every write; a stream opened for reading has no
  // descriptor open for writing.
  const Case cases[] = {
      {"/dev/full", "w", "cannot write results: No space left on device"},
      {"/dev/null", "r", "cannot write results: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::FILE* file = std::fopen(c.path, c.mode);
    ASSERT_NE(file, nullptr);
    kestrel::Output out(file, "results", true);
    EXPECT_FALSE(out.print("line %d\n", 1));
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.failure(), c.failure);
    // The first cause stays; nothing later succeeds.
    EXPECT_FALSE(out.print("line %d\n", 2));
    EXPECT_FALSE(out.close());
    EXPECT_EQ(out.failure(), c.failure);
  }
}

TEST(Output, ExitOnFailureWritesOneLineAndStatusOne) {
  EXPECT_EXIT(
      {
        kestrel::Output out(std::fopen("/dev/full", "w"), "standard output", true);
        out.print("x\n");
        kestrel::exitOnOutputFailure(out);
      },
      ::testing::ExitedWithCode(1),
      "^kestrel: cannot write standard output: No space left on device\n$");
}

// ---------------------------------------------------------------------------
// The program

// How the child's standard output is set up.
enum class Stdout { DevFull, Closed, File };

// Starts the benchmark on the CPU back end (no warning, no log) with its
// standard output as chosen and standard error to `errPath`.
pid_t startKestrel(Stdout how, const std::string& outPath, const std::string& errPath) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("VXR_RUNTIME", "cpu", 1);
  unsetenv("VXR_LOG_LEVEL");
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, 2);
  close(err);
  if (how == Stdout::Closed) {
    close(1);
  } else {
    const int out = how == Stdout::DevFull
                        ? open("/dev/full", O_WRONLY)
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    close(out);
  }
  execl(KESTREL, KESTREL, static_cast<char*>(nullptr));
  _exit(127);
}

TEST(KestrelOutput, AFailedStandardOutputEndsTheRunWithItsCause) {
  struct Case {
    const char* name;
    Stdout how;
    const char* err;
  };
  const Case cases[] = {
      {"full device", Stdout::DevFull,
       "kestrel: cannot write standard output: No space left on device\n"},
      {"closed", Stdout::Closed, "kestrel: cannot write standard output: Bad file descriptor\n"},
  };
  const std::string dir = testing_support::makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = startKestrel(c.how, "", dir + "/err");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(slurp(dir + "/err"), c.err);
  }
}

// The complete lines at the start of `text` (those ending in a line feed).
std::size_t completeLines(const std::string& text) {
  std::size_t n = 0;
  for (char ch : text) n += ch == '\n';
  return n;
}

// Stopped after its first result line, the run has left that line (and the
// banner) in its output file: nothing waits in a buffer until exit.
TEST(KestrelOutput, AnInterruptedRunKeepsTheLinesItPrinted) {
  const std::string dir = testing_support::makeTempDir();
  const std::string outPath = dir + "/out";
  const pid_t pid = startKestrel(Stdout::File, outPath, dir + "/err");
  // The banner is two lines; the first result is the third. The CPU run
  // takes minutes, so the wait ends long before the run would; the limit
  // only keeps a broken build from hanging the suite.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::string text;
  int status = 0;
  bool exited = false;
  while (completeLines(text = slurp(outPath)) < 3 && std::chrono::steady_clock::now() < giveUp) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  text = slurp(outPath);
  ASSERT_GE(completeLines(text), 3u) << "output: \"" << text << "\" err: " << slurp(dir + "/err");
  EXPECT_EQ(text.compare(0, sizeof kBanner - 1, kBanner), 0) << text;
  EXPECT_EQ(text.compare(sizeof kBanner - 1, 31, "download  (float : 512x 512) : "), 0) << text;
  // Only whole lines: each print is written in one piece.
  EXPECT_EQ(text.back(), '\n') << text;
  EXPECT_EQ(slurp(dir + "/err"), "");
}

}  // namespace
