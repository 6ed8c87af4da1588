/*
 * Builds Direct3D 9 devices and contexts for tests, searches a recorded list of calls, and draws a
 * rectangle of one texture into another. makeContext gets its device from makeDevice and hands
 * over the context alone, while the fixture lets the runtime create everything and only borrows
 * its context. Failures while making a device or context come back as null, so a caller has to
 * test the result before using it.
 */
#include "tests/gpu/dx9/dx9testing.h"

#include <algorithm>

#include "runtime/gpu/gpustream.h"

namespace testing_support {

IDirect3DDevice9* makeDevice(const kestrel_platform::D3D9AdapterSettings& settings) {
  // One focus window for every device of the process, as a host program
  // would have.
  static const std::unique_ptr<vireo::DX9Window> focus = vireo::DX9Window::create();
  // The static is set up once, so a window that could not be made stays null and every later call
  // ends here too.
  if (focus == nullptr) return nullptr;
  IDirect3D9* direct3d = kestrel_platform::Direct3DCreate9WithSettings(D3D_SDK_VERSION, settings);
  if (direct3d == nullptr) return nullptr;
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.Windowed = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
  IDirect3DDevice9* device = nullptr;
  const HRESULT hr =
      direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, focus->getHandle(),
                             D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device);
  // Runs on success and on failure alike, so neither path leaks the interface.
  direct3d->Release();
  return SUCCEEDED(hr) ? device : nullptr;
}

std::unique_ptr<vireo::GPUContextDX9Impl> makeContext(
    const kestrel_platform::D3D9AdapterSettings& settings) {
  IDirect3DDevice9* device = makeDevice(settings);
  if (device == nullptr) return nullptr;
  auto context = std::make_unique<vireo::GPUContextDX9Impl>();
  const bool ok = context->initialize(device);
  // Drops the reference makeDevice handed over, whatever initialize answered; from here on the
  // context must live on a reference of its own.
  device->Release();
  return ok ? std::move(context) : nullptr;
}

std::size_t TraceScope::count(const std::string& call) const {
  // Compares whole strings, so a call recorded with arguments is only found with them, as in
  // "SystemSurface::LockRect (0, 0, 8, 8) flags 0"; countStarting takes the bare name.
  return static_cast<std::size_t>(std::count(trace.calls.begin(), trace.calls.end(), call));
}

std::size_t TraceScope::countStarting(const std::string& prefix) const {
  return static_cast<std::size_t>(
      std::count_if(trace.calls.begin(), trace.calls.end(),
                    [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

bool TraceScope::inOrder(const std::vector<std::string>& calls) const {
  auto at = trace.calls.begin();
  for (const std::string& call : calls) {
    at = std::find(at, trace.calls.end(), call);
    if (at == trace.calls.end()) return false;
    // Stepping past the match makes each listed call use up a record of its own: in the trace A,
    // B, A the list {A, A} is in order but {B, B} is not. An empty list is in order in any trace.
    ++at;
  }
  return true;
}

void drawCopy(vireo::GPUContextDX9Impl& context, vireo::TextureHandle from, vireo::TextureHandle to,
              unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
  vireo::GPUInterpolant interpolant;
  vireo::GPURegion region;
  // The end coordinates are exclusive, so x0 = 2 and x1 = 6 give a width of four. Using one
  // rectangle for both the interpolant and the output region is what maps each texel onto itself.
  context.rectInterpolant(from, x1 - x0, y1 - y0, x0, x1, y0, y1, &interpolant);
  context.rectOutputRegion(to, x0, x1, y0, y1, &region);
  context.openPassBatch();
  context.setPassSampler(0, from);
  context.setPassTarget(0, to);
  context.setPassVertexShader(context.copyVertexShader());
  context.setPassPixelShader(context.copyPixelShader());
  context.drawCoveringTriangle(&region, &interpolant, 1);
  context.closePassBatch();
}

void DX9RuntimeFixture::SetUp() {
  runtime.reset(vireo::GPURuntimeDX9::create(nullptr));
  ASSERT_NE(runtime, nullptr) << "the Direct3D 9 back end did not start";
  // The runtime keeps ownership, so this pointer must not be deleted or used after the runtime is
  // reset. The cast is unchecked.
  context = static_cast<vireo::GPUContextDX9Impl*>(runtime->getContext());
}

StreamPtr DX9RuntimeFixture::stream(const std::vector<int>& types,
                                    const std::vector<unsigned>& extents) {
  return StreamPtr(runtime->newStream(static_cast<unsigned>(types.size()), types.data(),
                                      static_cast<unsigned>(extents.size()), extents.data()));
}

vireo::TextureHandle DX9RuntimeFixture::texture(vireo::Stream& s, unsigned field) {
  return static_cast<vireo::GPUStream&>(s).getFieldTexture(field);
}

}  // namespace testing_support
