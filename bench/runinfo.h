// What a run ran on: the machine, and the back end actually in use (after
// any fallback) with its driver strings and the kernel target it picks.
#ifndef KESTREL_BENCH_RUNINFO_H
#define KESTREL_BENCH_RUNINFO_H

#include <string>

#include "bench/system.h"

namespace kestrel {

struct RuntimeInfo {
  std::string used;  // "cpu", "ogl" or "dx9"
  std::string renderer, vendor, version;  // GL strings; empty on the CPU
  bool software = false;  // a software renderer (llvmpipe, softpipe, swrast)
  std::string kernelTarget;  // "cpu", or the GPU target ranked best
};

// Describes the process's runtime, creating it (from `requested`, or from
// VXR_RUNTIME when empty) if no test has yet. `requested` also tells the two
// GPU back ends apart.
RuntimeInfo describeRuntime(const std::string& requested);

// Whether a renderer string names a software renderer.
bool isSoftwareRenderer(const std::string& renderer);

}  // namespace kestrel

#endif  // KESTREL_BENCH_RUNINFO_H
