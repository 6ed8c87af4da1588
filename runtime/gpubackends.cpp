// This build carries no GPU back end yet: both creations report that the
// back end cannot start, and runtime selection falls back to the CPU.
#include "runtime/backends.h"

namespace vireo {

Runtime* createDX9Runtime(void*) { return nullptr; }
Runtime* createOGLRuntime() { return nullptr; }

}  // namespace vireo
