// The benchmark's operating-system services on Linux: posix_spawn,
// /proc and uname, mkdtemp, and the EGL layer for the graphics devices.
#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "bench/system.h"
#include "platform/gl/egldisplay.h"

// Handed to the child in runSelf, so variables set earlier through setEnvironment reach it.
extern char** environ;

namespace kestrel {

void prepareStandardStreams() {}

int runSelf(const std::vector<std::string>& args, bool quietErrors) {
  static const char kSelf[] = "/proc/self/exe";
  std::vector<std::string> all = {"kestrel"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must therefore be complete by now and
  // stay unchanged until the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The action runs in the child alone, on descriptor 2; this process keeps its own standard
  // error.
  if (quietErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Everything printed so far reaches the output before the child's lines.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror(error) below.
  const int error = posix_spawn(&pid, kSelf, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "kestrel: cannot start %s: %s\n", kSelf, std::strerror(error));
    return 1;
  }
  int status = 0;
  // A signal handled here can interrupt the wait while the child still runs, so EINTR means wait
  // again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "kestrel: cannot wait for a child: %s\n", std::strerror(errno));
      return 1;
    }
  }
  // Without WUNTRACED, waitpid reports only children that have ended, so one that did not exit was
  // killed by a signal.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "kestrel: a child ended by signal %d\n", WTERMSIG(status));
  return 1;
}

MachineInfo describeMachine() {
  MachineInfo m;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // rfind from position 0 tests for a prefix without searching the rest of the line. The first
    // match ends the loop, as the file has an entry per processor.
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) m.cpuModel = line.substr(line.find_first_not_of(' ', colon + 1));
      break;
    }
  }
  // Counts hardware threads, and is 0 when the library cannot tell.
  m.cores = std::thread::hardware_concurrency();
  utsname u{};
  if (uname(&u) == 0) m.os = std::string(u.sysname) + " " + u.release + " " + u.machine;
  return m;
}

std::string currentDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The text takes 20 characters and a terminating null for a four-digit year, well within the
  // buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string makeTempDir() {
  // A writable array, since mkdtemp replaces the X's in place; the return copies the finished path
  // into a string.
  char pattern[] = "/tmp/kestrel-all-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("kestrel: cannot make a temporary directory");
    return "";
  }
  return pattern;
}

// rmdir refuses a directory that still holds files, so nothing left inside is deleted.
void removeTempDir(const std::string& dir) { rmdir(dir.c_str()); }

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void setEnvironment(const std::string& name, const std::string& value) {
  // The last argument makes setenv replace an existing value.
  setenv(name.c_str(), value.c_str(), 1);
}

GraphicsDevices graphicsDevices() {
  GraphicsDevices devices;
  devices.kind = "EGL device";
  devices.known = kestrel_platform::eglDevices(devices.names);
  // Asked for only after a failed listing, so `failure` stays empty when the names are valid.
  if (!devices.known) devices.failure = kestrel_platform::eglFailureReason();
  return devices;
}

const char* deviceOptionHelp() { return "EGL device index for ogl and dx9 (as VXR_DEVICE)"; }

// Without a GL display a GPU back end cannot start (the OpenGL one ends
// the process trying).
std::string gpuUnavailableReason() {
  return kestrel_platform::hasGLDisplay() ? "" : kestrel_platform::eglFailureReason();
}

std::string gpuStartFailureReason() { return kestrel_platform::eglFailureReason(); }

}  // namespace kestrel
