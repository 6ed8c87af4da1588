#include "runtime/check.h"

#include <cstdio>
#include <cstdlib>

namespace vireo {

void exitProcess(int status) {
  // Lines already printed (results on standard output, the log) must survive
  // the exit; nothing else is cleaned up.
  std::fflush(nullptr);
  std::_Exit(status);
}

void preconditionFailed(const char* condition, const char* unit, int line) {
  std::fprintf(stderr, "%s(%d): precondition failed: %s\n", unit, line,
               condition);
  std::fflush(nullptr);
  std::abort();
}

void reportError(const char* unit, int line, const char* message) {
  std::fprintf(stderr, "Vireo Runtime - %s(%d): %s\n", unit, line, message);
  exitProcess(1);
}

}  // namespace vireo
