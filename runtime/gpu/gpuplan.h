// The arithmetic of a GPU kernel as plain values: what a map draws and with
// which technique (gpuplan_map.h), and which texels each draw of a reduction
// reads and writes, in which textures (gpuplan_reduce.h). The kernel
// (gpukernel) replays a plan through the context; the planners are pure: no
// graphics call, no context, no report. What a planner cannot run comes back
// as a refusal (the message of the fatal report the kernel then makes).
//
// Both planners take the kernel's stream arguments in the one shape below.
#ifndef VIREO_RUNTIME_GPU_GPUPLAN_H
#define VIREO_RUNTIME_GPU_GPUPLAN_H

namespace vireo {

// A stream argument as a plan sees it: the whole stream's extents, the view's
// domain (slowest first; entries past the rank are ignored) and the texture
// layout of its fields.
struct PlanStream {
  unsigned rank = 1;  // 1 to 4
  unsigned extents[4] = {1, 1, 1, 1};
  int domainMin[4] = {0, 0, 0, 0};
  int domainMax[4] = {1, 1, 1, 1};
  bool addressTranslated = false;
  unsigned textureWidth = 1;
  unsigned textureHeight = 1;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUPLAN_H
