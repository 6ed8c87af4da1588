// Creation entry points of the back ends, as runtime selection calls them.
#ifndef VIREO_RUNTIME_BACKENDS_H
#define VIREO_RUNTIME_BACKENDS_H

namespace vireo {

class Runtime;

// The CPU back end; cannot fail.
Runtime* createCPURuntime();
// The Direct3D 9 back end on a new device; null when it cannot start.
Runtime* createDX9Runtime(void* initData);
// The OpenGL back end after its start-up; null when it cannot start.
Runtime* createOGLRuntime();

}  // namespace vireo

#endif  // VIREO_RUNTIME_BACKENDS_H
