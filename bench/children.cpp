/*
 * Spawns the running executable with a null-terminated argument vector, blocks until the child
 * ends and folds the outcome into one int.
 */
#include "bench/children.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace kestrel {

int runSelf(const std::vector<std::string>& args, bool quietErrors) {
  static const char kSelf[] = "/proc/self/exe";
  std::vector<std::string> all = {"kestrel"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must therefore be complete before this
  // loop and stay unchanged until the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The open is carried out in the child, so this process keeps its own standard error.
  if (quietErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Everything printed so far reaches the output before the child's lines.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, kSelf, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "kestrel: cannot start %s: %s\n", kSelf, std::strerror(error));
    return 1;
  }
  int status = 0;
  // A signal can interrupt the wait while the child still runs; EINTR therefore repeats the call.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "kestrel: cannot wait for a child: %s\n", std::strerror(errno));
      return 1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "kestrel: a child ended by signal %d\n", WTERMSIG(status));
  return 1;
}

}  // namespace kestrel
