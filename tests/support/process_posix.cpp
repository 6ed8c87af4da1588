// Child processes, temporary directories and the address-space cap of the
// test helpers, on Linux.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/testing.h"

namespace testing_support {

// Returns an empty string when the directory cannot be made. Otherwise the caller has to remove
// it.
std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/kestrel-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a null
  // character.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return "";
  return buffer.data();
}

namespace {
// A file that cannot be opened gives an empty string, just as an empty file does.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

ProcessResult runProcess(const std::string& program, const EnvChanges& env,
                         const std::string& cwd, const std::vector<std::string>& args) {
  // The program is both the path to run and the first argument. execv does not search PATH, so it
  // has to be a usable path.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, env, cwd);
}

ProcessResult runCommand(const std::vector<std::string>& argv, const EnvChanges& env,
                         const std::string& cwd) {
  ProcessResult result;
  if (argv.empty()) {
    // The same status as for a program that could not be started.
    result.exitStatus = 127;
    return result;
  }
  // These pointers lead into argv's own strings, which must stay unchanged until execv; the list
  // has to end with a null pointer.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string dir = makeTempDir();
  const std::string outPath = dir + "/stdout";
  const std::string errPath = dir + "/stderr";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // This runs in the child, so the test's own environment stays as it was. A change without a
    // value removes the variable.
    for (const auto& change : env) {
      if (change.second) {
        setenv(change.first.c_str(), change.second->c_str(), 1);
      } else {
        unsetenv(change.first.c_str());
      }
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // Output goes to files and not to pipes, so the parent can simply wait; a child that writes a
    // lot cannot block on a full pipe.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers the child inherited from the
    // test program.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that exits sets only exitStatus, and one killed by a signal sets only signal.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  // rmdir removes only an empty directory, so both files go first.
  rmdir(dir.c_str());
  return result;
}

}  // namespace testing_support

namespace testing_support {

// Sets the soft and the hard limit to 64 GiB. Address and thread sanitizer builds are left out
// because those tools reserve far more address space than that.
void capAddressSpace() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const rlimit limit{64ull << 30, 64ull << 30};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

}  // namespace testing_support
