// Runtime selection: the one vireo::Runtime of the process.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "vireo/vxr.h"
#include "runtime/backends.h"
#include "runtime/log.h"

namespace vireo {
namespace {

// The warning block and the listing give every back end of the registry
// two lines, its title and its VXR_RUNTIME setting, padded to the width of
// the box.
void writeUnsetWarning() {
  std::fprintf(stderr, "*****WARNING*****WARNING**********\n");
  std::fprintf(stderr, "*****WARNING*****WARNING**********\n");
  std::fprintf(stderr, "*****WARNING*****WARNING**********\n");
  std::fprintf(stderr, "**********************************\n");
  std::fprintf(stderr, "*                                *\n");
  std::fprintf(stderr, "* VXR_RUNTIME env variable is    *\n");
  std::fprintf(stderr, "* not set. Defaulting to CPU     *\n");
  std::fprintf(stderr, "* runtime.                       *\n");
  std::fprintf(stderr, "*                                *\n");
  for (const BackEnd& backEnd : kBackEnds) {
    std::fprintf(stderr, "* %-31s*\n", backEnd.title);
    std::fprintf(stderr, "* VXR_RUNTIME = %-17s*\n", backEnd.name);
    std::fprintf(stderr, "*                                *\n");
  }
  std::fprintf(stderr, "**********************************\n");
  std::fprintf(stderr, "******WARNING*****WARNING*********\n");
  std::fprintf(stderr, "******WARNING*****WARNING*********\n");
  std::fprintf(stderr, "******WARNING*****WARNING*********\n\n");
  std::fflush(stderr);
}

void writeUnknownListing(const char* requested) {
  std::fprintf(stderr, "Unknown runtime requested: %s\n", requested);
  std::fprintf(stderr, "Runtimes:\n\n");
  const std::size_t count = std::size(kBackEnds);
  for (std::size_t i = 0; i < count; ++i) {
    std::fprintf(stderr, "  %-31s\n", kBackEnds[i].title);
    std::fprintf(stderr, "  VXR_RUNTIME = %-17s\n", kBackEnds[i].name);
    // The blank line after the last back end is one space shorter.
    std::fprintf(stderr, "%s\n", i + 1 < count ? "                                 "
                                               : "                                ");
  }
  std::fprintf(stderr, "Falling back to CPU...\n");
  std::fflush(stderr);
}

// The runtime and the row that made it.
struct Created {
  Runtime* runtime;
  const BackEnd* backEnd;
};

Created createRuntime(const char* name, void* initData) {
  const char* requested = name != nullptr ? name : std::getenv("VXR_RUNTIME");
  {
    LogEntry entry(0);
    if (entry) entry.stream() << "Vireo Runtime starting up";
  }
  const BackEnd& fallback = fallbackBackEnd();
  if (requested == nullptr) {
    writeUnsetWarning();
    return {fallback.create(nullptr), &fallback};
  }
  const BackEnd* chosen = findBackEnd(requested);
  if (chosen == nullptr) {
    writeUnknownListing(requested);
    return {fallback.create(nullptr), &fallback};
  }
  if (Runtime* runtime = chosen->create(initData)) return {runtime, chosen};
  if (chosen->fallbackMessage != nullptr) std::fputs(chosen->fallbackMessage, stderr);
  return {fallback.create(nullptr), &fallback};
}

// The runtime of the process: set once and never destroyed. A plain pointer
// with a constant initialiser, so that finish() can ask whether it exists
// without creating it.
Runtime* gRuntime = nullptr;
const BackEnd* gBackEnd = nullptr;

}  // namespace

Runtime* Runtime::instance(const char* name, void* initData) {
  // If creation throws, the next call retries.
  if (gRuntime == nullptr) {
    const Created created = createRuntime(name, initData);
    gRuntime = created.runtime;
    gBackEnd = created.backEnd;
  }
  return gRuntime;
}

const BackEnd* instanceBackEnd() { return gBackEnd; }

// Does nothing when no runtime was ever created. The pointer stays stored afterwards, so
// instance() goes on returning the same object.
void finish() {
  if (gRuntime != nullptr) gRuntime->finish();
}

Runtime::~Runtime() = default;

Runtime* initializeRuntime(const char* name, void* initData) {
  return Runtime::instance(name, initData);
}

// The argument is ignored; a null name leaves the choice to VXR_RUNTIME, unless a runtime already
// exists.
Runtime* initializeRuntime(int) { return Runtime::instance(nullptr, nullptr); }

}  // namespace vireo
