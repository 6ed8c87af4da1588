// Runtime selection: the one vireo::Runtime of the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vireo/vxr.h"
#include "runtime/backends.h"
#include "runtime/log.h"

namespace vireo {
namespace {

// Selects the process's runtime and returns the same pointer from then on. Runtime::instance and
// both initializeRuntime overloads lead to createRuntime while no runtime is stored; it takes the
// name from its argument or else from VXR_RUNTIME and tries the matching back end. A missing or
// unknown name, or a back end that returns null, leads to the CPU runtime with a message on
// standard error. Once a runtime is stored, the arguments of later calls have no effect.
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
  std::fprintf(stderr, "* CPU Backend:                   *\n");
  std::fprintf(stderr, "* VXR_RUNTIME = cpu              *\n");
  std::fprintf(stderr, "*                                *\n");
  std::fprintf(stderr, "* OpenGL Backend:                *\n");
  std::fprintf(stderr, "* VXR_RUNTIME = %s              *\n", "ogl");
  std::fprintf(stderr, "*                                *\n");
  std::fprintf(stderr, "* DirectX9 Backend:              *\n");
  std::fprintf(stderr, "* VXR_RUNTIME = %s              *\n", "dx9");
  std::fprintf(stderr, "*                                *\n");
  std::fprintf(stderr, "**********************************\n");
  std::fprintf(stderr, "******WARNING*****WARNING*********\n");
  std::fprintf(stderr, "******WARNING*****WARNING*********\n");
  std::fprintf(stderr, "******WARNING*****WARNING*********\n\n");
  std::fflush(stderr);
}

// The text goes straight to %s, so it must not be null; createRuntime has already handled the null
// case when it calls this.
void writeUnknownListing(const char* requested) {
  std::fprintf(stderr, "Unknown runtime requested: %s\n", requested);
  std::fprintf(stderr, "Runtimes:\n\n");
  std::fprintf(stderr, "  CPU Backend:                   \n");
  std::fprintf(stderr, "  VXR_RUNTIME = cpu              \n");
  std::fprintf(stderr, "                                 \n");
  std::fprintf(stderr, "  OpenGL Backend:                \n");
  std::fprintf(stderr, "  VXR_RUNTIME = %s              \n", "ogl");
  std::fprintf(stderr, "                                 \n");
  std::fprintf(stderr, "  DirectX9 Backend:              \n");
  std::fprintf(stderr, "  VXR_RUNTIME = %s              \n", "dx9");
  std::fprintf(stderr, "                                \n");
  std::fprintf(stderr, "Falling back to CPU...\n");
  std::fflush(stderr);
}

Runtime* createRuntime(const char* name, void* initData) {
  // A name passed by the caller wins over the environment, which is not even read then.
  const char* requested = name != nullptr ? name : std::getenv("VXR_RUNTIME");
  {
    // The enclosing block ends the entry's life before the selection starts, so its line is
    // finished and flushed ahead of the messages below.
    LogEntry entry(0);
    if (entry) entry.stream() << "Vireo Runtime starting up";
  }
  if (requested == nullptr) {
    writeUnsetWarning();
    return createCPURuntime();
  }
  // The comparisons are exact and case-sensitive: "CPU" matches none of them, so it prints the
  // listing and still gets the CPU runtime. Only this branch uses initData.
  if (std::strcmp(requested, "dx9") == 0) {
    if (Runtime* runtime = createDX9Runtime(initData)) return runtime;
    std::fprintf(stderr, "Unable to initialize DX9 runtime, falling back to CPU\n");
    return createCPURuntime();
  }
  if (std::strcmp(requested, "ogl") == 0) {
    if (Runtime* runtime = createOGLRuntime()) return runtime;
    std::fprintf(stderr, "Unable to initialize OpenGL runtime, falling back to CPU\n");
    return createCPURuntime();
  }
  if (std::strcmp(requested, "cpu") == 0) return createCPURuntime();
  writeUnknownListing(requested);
  return createCPURuntime();
}

// The runtime of the process: set once and never destroyed. A plain pointer
// with a constant initialiser, so that finish() can ask whether it exists
// without creating it.
Runtime* gRuntime = nullptr;

}  // namespace

// The test and the store take no lock, so the first call must have returned before other threads
// call this.
Runtime* Runtime::instance(const char* name, void* initData) {
  // If creation throws, the next call retries.
  if (gRuntime == nullptr) gRuntime = createRuntime(name, initData);
  return gRuntime;
}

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
