/*
 * Models a device that works through its draws behind the caller's back, on top of a real one that
 * answers at its own pace. Each successful draw moves the time at which the device falls idle; a
 * query remembers that time when issued and answers "not yet" until it has passed, and reading
 * back a render target sleeps until then. The other device calls are passed on, and the answer
 * members let a test force failures in the query calls. Nothing here locks, so a device and its
 * queries belong on one thread.
 */
#include "tests/gpu/dx9/queueingdevice.h"

#include <algorithm>
#include <thread>

namespace testing_support {
namespace {

// The event query of a QueueingDevice: the stand-in's query underneath,
// "not yet" until the modelled device has worked up to the issue.
class QueueingQuery final : public IDirect3DQuery9 {
 public:
  // Takes over the caller's reference to the inner query and gives it back in the destructor. The
  // device is held without a reference, so it must outlive the query.
  QueueingQuery(QueueingDevice& device, IDirect3DQuery9* query) : device_(device), query_(query) {}

  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is copied first because the object, its members included, is gone after the
    // delete. The destructor is private, so this is the only way a query ends.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Issue(DWORD issueFlags) override {
    // A forced failure leaves doneAt_ and the inner query untouched, as if the issue had not
    // happened.
    if (FAILED(device_.issueAnswer)) return device_.issueAnswer;
    // Takes a snapshot, so later draws do not hold this query up. With a cost of 100 us, two draws
    // at time 0 put it at 200; a third draw moves the device's idle time to 300 but not this one.
    doneAt_ = device_.idleAt();
    return query_->Issue(issueFlags);
  }
  HRESULT GetData(void* data, DWORD dataSize, DWORD getDataFlags) override {
    // Counted before any return, so polls that fail or answer "not yet" are included.
    device_.countPoll();
    if (FAILED(device_.getDataAnswer)) return device_.getDataAnswer;
    // S_FALSE is a success code, so FAILED does not catch it and callers must compare with S_OK.
    // Once the time has passed, the inner query may still give this answer itself.
    if (std::chrono::steady_clock::now() < doneAt_) return S_FALSE;
    return query_->GetData(data, dataSize, getDataFlags);
  }

 private:
  ~QueueingQuery() { query_->Release(); }

  QueueingDevice& device_;
  IDirect3DQuery9* query_;
  std::chrono::steady_clock::time_point doneAt_;  // never issued: long past
  ULONG references_ = 1;
};

}  // namespace

// Takes over the caller's reference to the inner device; the destructor releases it.
QueueingDevice::QueueingDevice(IDirect3DDevice9* device, std::chrono::microseconds drawCost)
    : device_(device), drawCost_(drawCost) {}

QueueingDevice::~QueueingDevice() { device_->Release(); }

ULONG QueueingDevice::AddRef() { return ++references_; }
// Unlike a query, the device does not delete itself at zero: its lifetime belongs to whoever made
// it. The test for zero keeps the unsigned count from wrapping.
ULONG QueueingDevice::Release() { return references_ > 0 ? --references_ : 0; }

HRESULT QueueingDevice::GetDirect3D(IDirect3D9** direct3d) {
  return device_->GetDirect3D(direct3d);
}
HRESULT QueueingDevice::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  return device_->GetDisplayMode(swapChain, mode);
}
HRESULT QueueingDevice::GetDeviceCaps(D3DCAPS9* caps) { return device_->GetDeviceCaps(caps); }
// Objects from the create calls are the inner device's own and are handed out unwrapped, so the
// setters below can pass them straight back to it. Only queries get a wrapper.
HRESULT QueueingDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DTexture9** texture, HANDLE* sharedHandle) {
  return device_->CreateTexture(width, height, levels, usage, format, pool, texture,
                                sharedHandle);
}
HRESULT QueueingDevice::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                    D3DPOOL pool, IDirect3DSurface9** surface,
                                                    HANDLE* sharedHandle) {
  return device_->CreateOffscreenPlainSurface(width, height, format, pool, surface, sharedHandle);
}
HRESULT QueueingDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                           IDirect3DVertexBuffer9** buffer,
                                           HANDLE* sharedHandle) {
  return device_->CreateVertexBuffer(length, usage, fvf, pool, buffer, sharedHandle);
}
HRESULT QueueingDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                IDirect3DVertexDeclaration9** declaration) {
  return device_->CreateVertexDeclaration(elements, declaration);
}
HRESULT QueueingDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  return device_->CreatePixelShader(function, shader);
}
HRESULT QueueingDevice::CreateVertexShader(const DWORD* function,
                                           IDirect3DVertexShader9** shader) {
  return device_->CreateVertexShader(function, shader);
}
HRESULT QueueingDevice::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
  // Returns before anything is written, so the caller's pointer keeps its old value.
  if (FAILED(createQueryAnswer)) return createQueryAnswer;
  IDirect3DQuery9* made = nullptr;
  // A null query pointer is how Direct3D 9 is asked whether a query type is supported, so null is
  // passed on as null; nothing is made or counted then.
  const HRESULT result = device_->CreateQuery(type, query != nullptr ? &made : nullptr);
  if (query != nullptr) {
    *query = made != nullptr ? new QueueingQuery(*this, made) : nullptr;
    // Counts only queries that really came into being, not support checks or failures of the inner
    // device.
    if (made != nullptr) ++queriesCreated_;
  }
  return result;
}
HRESULT QueueingDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  return device_->SetRenderState(state, value);
}
HRESULT QueueingDevice::BeginScene() { return device_->BeginScene(); }
HRESULT QueueingDevice::EndScene() { return device_->EndScene(); }
HRESULT QueueingDevice::SetPixelShaderConstantF(UINT startRegister, const float* data,
                                                UINT vector4fCount) {
  return device_->SetPixelShaderConstantF(startRegister, data, vector4fCount);
}
HRESULT QueueingDevice::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
  return device_->SetTexture(sampler, texture);
}
HRESULT QueueingDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  return device_->SetSamplerState(sampler, type, value);
}
HRESULT QueueingDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  return device_->SetRenderTarget(index, surface);
}
HRESULT QueueingDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
  return device_->SetPixelShader(shader);
}
HRESULT QueueingDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
  return device_->SetVertexShader(shader);
}
HRESULT QueueingDevice::SetViewport(const D3DVIEWPORT9* viewport) {
  return device_->SetViewport(viewport);
}
HRESULT QueueingDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  return device_->SetVertexDeclaration(declaration);
}
HRESULT QueueingDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                        UINT stride) {
  return device_->SetStreamSource(stream, buffer, offset, stride);
}
HRESULT QueueingDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex,
                                      UINT primitiveCount) {
  // Passed on first, since a draw that fails must cost no time. With a cost of 100 us, draws at 0
  // and 30 end at 100 and 200, as the second waits for the first; one at 500 ends at 600, because
  // an idle device starts at once rather than at 200.
  const HRESULT result = device_->DrawPrimitive(type, startVertex, primitiveCount);
  // The device starts this draw when it has done the ones before.
  if (SUCCEEDED(result)) idleAt_ = std::max(idleAt_, std::chrono::steady_clock::now()) + drawCost_;
  return result;
}
HRESULT QueueingDevice::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                      IDirect3DSurface9* destination, const POINT* destPoint) {
  // Passed on without waiting and without adding to the idle time: in this model only draws cost
  // anything.
  return device_->UpdateSurface(source, sourceRect, destination, destPoint);
}
HRESULT QueueingDevice::GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                            IDirect3DSurface9* destination) {
  // Reading a render target waits for the draws before it.
  std::this_thread::sleep_until(idleAt_);
  // The sleep above returns at once when the idle time has passed or nothing was drawn. It comes
  // before the call, so a read that then fails has waited as well.
  return device_->GetRenderTargetData(renderTarget, destination);
}

}  // namespace testing_support
