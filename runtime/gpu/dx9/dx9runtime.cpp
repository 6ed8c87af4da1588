// The Direct3D 9 back end's runtime: a GPU runtime over a new context.
#include "runtime/gpu/dx9/dx9runtime.h"

#include <memory>

#include "runtime/backends.h"

namespace vireo {

// The context is initialised before any runtime exists, so a failure returns null and the
// unique_ptr destroys the half-made context.
GPURuntimeDX9* GPURuntimeDX9::create(void* initData) {
  std::unique_ptr<GPUContextDX9Impl> context(new GPUContextDX9Impl());
  // The cast is unchecked: a non-null initData must have been an IDirect3DDevice9 pointer when it
  // became void*.
  if (!context->initialize(static_cast<IDirect3DDevice9*>(initData))) return nullptr;
  auto* runtime = new GPURuntimeDX9();
  runtime->initialize(context.release());  // the runtime owns the context from here on
  return runtime;
}

DeviceDescription GPURuntimeDX9::describeDevice() {
  DeviceDescription description;
  auto* context = dynamic_cast<GPUContextDX9*>(getContext());
  // The cast also gives null for a context of another kind; the description then goes back with
  // its defaults.
  if (context == nullptr) return description;
  description.kernelTarget = bestKernelTarget({"ps20", "ps2a", "ps2b", "ps30"});
  const kestrel_platform::AdapterStrings adapter =
      kestrel_platform::describeAdapter(context->getDevice());
  description.renderer = adapter.renderer;
  description.vendor = adapter.vendor;
  description.driverVersion = adapter.version;
  // Judged from the renderer string, so it must follow that assignment.
  description.software = isSoftwareRenderer(description.renderer);
  return description;
}

Runtime* createDX9Runtime(void* initData) { return GPURuntimeDX9::create(initData); }

}  // namespace vireo
