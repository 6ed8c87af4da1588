// A Direct3D 9 device that queues its draws, as Wine's Direct3D 9 and
// hardware drivers do: every call goes to a device of the stand-in, and each
// DrawPrimitive returns at once while the modelled device works on in real
// time, busy with `drawCost` per draw one after another. Its event queries
// answer S_FALSE until the device has worked up to the moment they were
// issued, and GetRenderTargetData first waits until the device is idle. A
// program that stops its clock without waiting leaves the queued work out of
// its figure, as it would on such a driver.
//
// The device can also be told to fail its queries, for the back end's
// answers to a lost device or a failing query.
#ifndef KESTREL_TESTS_GPU_DX9_QUEUEINGDEVICE_H
#define KESTREL_TESTS_GPU_DX9_QUEUEINGDEVICE_H

#include <chrono>

#include "platform/d3d9/d3d9.h"

namespace testing_support {

class QueueingDevice final : public IDirect3DDevice9 {
 public:
  // Takes over the caller's reference to `device`; released with this
  // object, which its creator owns (Release never deletes it).
  QueueingDevice(IDirect3DDevice9* device, std::chrono::microseconds drawCost);
  ~QueueingDevice();
  QueueingDevice(const QueueingDevice&) = delete;
  QueueingDevice& operator=(const QueueingDevice&) = delete;

  // -- What the tests set --------------------------------------------------
  HRESULT createQueryAnswer = D3D_OK;  // a failure code makes CreateQuery fail
  HRESULT issueAnswer = D3D_OK;        // a failure code makes Issue fail
  HRESULT getDataAnswer = D3D_OK;      // a failure code makes GetData fail

  // -- What the tests read -------------------------------------------------
  // When the modelled device has done every draw so far.
  std::chrono::steady_clock::time_point idleAt() const { return idleAt_; }
  int queriesCreated() const { return queriesCreated_; }
  int polls() const { return polls_; }
  void countPoll() { ++polls_; }

  // -- IDirect3DDevice9 ------------------------------------------------------
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDirect3D(IDirect3D9** direct3d) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data,
                                  UINT vector4fCount) override;
  HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                          UINT stride) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                        IDirect3DSurface9* destination, const POINT* destPoint) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget,
                              IDirect3DSurface9* destination) override;

 private:
  IDirect3DDevice9* device_;
  std::chrono::microseconds drawCost_;
  std::chrono::steady_clock::time_point idleAt_ = std::chrono::steady_clock::now();
  ULONG references_ = 1;
  int queriesCreated_ = 0;
  int polls_ = 0;
};

}  // namespace testing_support

#endif  // KESTREL_TESTS_GPU_DX9_QUEUEINGDEVICE_H
