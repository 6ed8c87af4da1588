// What a run ran on: the machine, and the back end actually in use (after
// any fallback) with its driver strings and the kernel target it picks, as
// the runtime's registry (runtime/backends.h) and the back end itself
// (vireo::Runtime::describeDevice) tell them.
#ifndef KESTREL_BENCH_RUNINFO_H
#define KESTREL_BENCH_RUNINFO_H

#include <string>

#include "bench/system.h"

namespace kestrel {

struct RuntimeInfo {
  std::string used;  // the back end's name in the registry: "cpu", "ogl" or "dx9"
  bool graphicsDevice = false;  // it draws on a graphics device (not the CPU)
  std::string renderer, vendor, version;  // GL strings; empty on the CPU
  bool software = false;  // a software renderer (llvmpipe, softpipe, swrast)
  std::string kernelTarget;  // "cpu", or the GPU target ranked best
};

// Describes the process's runtime, creating it (from `requested`, or from
// VXR_RUNTIME when empty) if no test has yet.
RuntimeInfo describeRuntime(const std::string& requested);

}  // namespace kestrel

#endif  // KESTREL_BENCH_RUNINFO_H
