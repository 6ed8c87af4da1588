// This build carries no Direct3D 9 back end yet: its creation reports that
// the back end cannot start, and runtime selection falls back to the CPU.
#include "runtime/backends.h"

namespace vireo {

Runtime* createDX9Runtime(void*) { return nullptr; }

}  // namespace vireo
