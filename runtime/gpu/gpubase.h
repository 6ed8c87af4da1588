// Declarations shared by the GPU back ends.
#ifndef VIREO_RUNTIME_GPU_GPUBASE_H
#define VIREO_RUNTIME_GPU_GPUBASE_H

namespace vireo {

// The GPU back ends' answer to failed graphics calls and broken invariants:
// writes "Vireo Runtime (gpu) - <file>(<line>): <message>" and a line end on
// standard error, then ends the process (through an always-failing
// precondition in the checking build, with exit status 1 otherwise). `file`
// names the reporting source unit; `message` is written as given.
[[noreturn]] void reportFatal(const char* file, int line, const char* message);

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUBASE_H
