#include "runtime/check.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vireo {
namespace {

// Bands of one map run at once and may fail at once: the first thread to
// end the process reports and ends it; any other waits here for the end
// rather than write a second report.
void claimTheExit() {
  static std::mutex exiting;  // never unlocked
  static thread_local bool claimed = false;
  if (claimed) return;
  exiting.lock();
  claimed = true;
}

}  // namespace

void exitProcess(int status) {
  claimTheExit();
  // Lines already printed (results on standard output, the log) must survive
  // the exit; nothing else is cleaned up.
  std::fflush(nullptr);
  std::_Exit(status);
}

void preconditionFailed(const char* condition, const char* unit, int line) {
  claimTheExit();
  std::fprintf(stderr, "%s(%d): precondition failed: %s\n", unit, line,
               condition);
  std::fflush(nullptr);
  std::abort();
}

void reportError(const char* unit, int line, const char* message) {
  claimTheExit();
  std::fprintf(stderr, "Vireo Runtime - %s(%d): %s\n", unit, line, message);
  exitProcess(1);
}

}  // namespace vireo
