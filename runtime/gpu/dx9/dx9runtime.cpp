// placeholder: the Direct3D 9 back end is not built yet.
#include "runtime/backends.h"

namespace vireo {

Runtime* createDX9Runtime(void*) { return nullptr; }

}  // namespace vireo
