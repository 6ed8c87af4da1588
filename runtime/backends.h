// The registry of the runtime's back ends: one row per back end, read by the
// runtime's selection (vxr.cpp), by the benchmark (its options, --list and
// results) and by the build (runtime/CMakeLists.txt reads the names, so that
// the tests give each back end its folder tests/gpu/<name>/ and run the
// programs on each).
#ifndef VIREO_RUNTIME_BACKENDS_H
#define VIREO_RUNTIME_BACKENDS_H

#include <cstring>

namespace vireo {

class Runtime;

// One row per back end, in the order every listing gives them (the start-up
// messages, kestrel --list, --runtime all):
//   X(name, title, create, graphicsDevice, fallbackMessage)
// - name: what VXR_RUNTIME and Runtime::instance take (exact, case-sensitive);
// - title: its heading in the start-up messages;
// - create: its creation entry point, Runtime* create(void* initData), which
//   returns null when the back end cannot start (initData is the caller's,
//   null from the benchmark);
// - graphicsDevice: whether it draws on a graphics device (the machine's
//   OpenGL display on Linux) rather than on the host's processors;
// - fallbackMessage: what standard error is told when create returns null,
//   before the first row takes over; null for a back end that always starts.
// The first row is the default (VXR_RUNTIME unset) and the fallback of every
// failed start. The build reads the names from the lines below, one row
// opening each line.
#define VIREO_BACK_ENDS(X)                                                         \
  X(cpu, "CPU Backend:", createCPURuntime, false, nullptr)                         \
  X(ogl, "OpenGL Backend:", createOGLRuntime, true,                                \
    "Unable to initialize OpenGL runtime, falling back to CPU\n")                  \
  X(dx9, "DirectX9 Backend:", createDX9Runtime, true,                              \
    "Unable to initialize DX9 runtime, falling back to CPU\n")

// Each back end's creation entry point, defined in its own folder.
#define VIREO_DECLARE_BACK_END(name, title, create, graphicsDevice, fallbackMessage) \
  Runtime* create(void* initData);
VIREO_BACK_ENDS(VIREO_DECLARE_BACK_END)
#undef VIREO_DECLARE_BACK_END

struct BackEnd {
  const char* name;
  const char* title;
  Runtime* (*create)(void* initData);
  bool graphicsDevice;
  const char* fallbackMessage;
};

#define VIREO_BACK_END_ROW(name, title, create, graphicsDevice, fallbackMessage) \
  BackEnd{#name, title, &create, graphicsDevice, fallbackMessage},
inline constexpr BackEnd kBackEnds[] = {VIREO_BACK_ENDS(VIREO_BACK_END_ROW)};
#undef VIREO_BACK_END_ROW

// What every failed start falls back to must itself always start.
static_assert(kBackEnds[0].fallbackMessage == nullptr,
              "the first back end is the fallback: it must always start");

// The default back end, and the fallback of every failed start.
inline const BackEnd& fallbackBackEnd() { return kBackEnds[0]; }

// The row named exactly `name`; null for any other name (and for null).
inline const BackEnd* findBackEnd(const char* name) {
  if (name == nullptr) return nullptr;
  for (const BackEnd& backEnd : kBackEnds) {
    if (std::strcmp(backEnd.name, name) == 0) return &backEnd;
  }
  return nullptr;
}

// The row that made the process's runtime (the fallback's after a failed
// start or an unknown name); null until Runtime::instance has made it.
const BackEnd* instanceBackEnd();

}  // namespace vireo

#endif  // VIREO_RUNTIME_BACKENDS_H
