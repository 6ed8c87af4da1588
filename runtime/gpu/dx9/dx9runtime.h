// The Direct3D 9 back end: its graphics context on a Direct3D 9 device, the
// hidden window the device is made for, and the GPU runtime that owns the
// context.
//
// The context works out which pixel-shader profiles the device runs,
// assembles shader text with D3DXAssembleShader, keeps every stream field in
// a DX9Texture (dx9texture.h) and runs a pass by drawing one triangle that
// covers the output rectangle, the interpolants riding on texture-coordinate
// sets 0 to 7. Texture coordinates are normalised (0 to 1 across a texture)
// and pixel centres lie on integer screen positions, as in Direct3D 9.
//
// The window is in dx9window.cpp, the context's start-up, coordinates,
// textures and shaders in dx9context.cpp, its passes in dx9passes.cpp and
// the runtime in dx9runtime.cpp. Every interface pointer the back end holds
// is a ComPtr (dx9comptr.h).
//
// Non-fatal errors (window, Direct3D object or device creation, shader
// assembly) are written to standard error after kGPUMessagePrefix; failed
// Direct3D calls of initialisation and passes are fatal (vireo::reportFatal,
// source "dx9runtime").
#ifndef VIREO_RUNTIME_GPU_DX9_DX9RUNTIME_H
#define VIREO_RUNTIME_GPU_DX9_DX9RUNTIME_H

#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/win32/win32.h"
#include "runtime/gpu/dx9/dx9comptr.h"
#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/gpuruntime.h"

namespace vireo {

// The passthrough shaders every context assembles: a vs_1_1 program that
// passes the position and texture coordinates 0 to 7 through, and a ps_2_0
// copy of sampler 0 at texture coordinate 0.
extern const char kDX9PassthroughVertexShader[];
extern const char kDX9PassthroughPixelShader[];

// Samplers and render targets a pass may bind.
constexpr unsigned kDX9MaxSamplers = 16;
constexpr unsigned kDX9MaxOutputs = 4;
// Texture-coordinate sets a draw carries.
constexpr unsigned kDX9MaxInterpolants = 8;
// One vertex of a draw: a position and the eight texture-coordinate sets,
// four floats each.
constexpr unsigned kDX9VertexFloats = 4 * (1 + kDX9MaxInterpolants);
constexpr unsigned kDX9VertexStride = kDX9VertexFloats * sizeof(float);  // 144

// The hidden window a Direct3D device needs as its focus window. Its class
// "DX9Window_Class" is registered on first use; the window ("DX9 Test",
// WS_OVERLAPPEDWINDOW, 512x512 at (100, 100), a child of the desktop) is
// never shown. Its procedure keeps the DX9Window in the window's user data
// from WM_CREATE on and answers WM_DESTROY with the quit message.
class DX9Window {
 public:
  // The window, or null when it cannot be made.
  static std::unique_ptr<DX9Window> create();
  // Destroys the window.
  ~DX9Window();
  DX9Window(const DX9Window&) = delete;
  DX9Window& operator=(const DX9Window&) = delete;

  HWND getHandle() const { return hwnd_; }

  static LRESULT windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  DX9Window() = default;
  HWND hwnd_ = nullptr;
};

// The Direct3D 9 context as the back end's textures see it.
class GPUContextDX9 : public GPUContext {
 public:
  // Whether the adapter renders into textures of `format` in the current
  // display mode.
  virtual bool isTextureFormatSupported(D3DFORMAT format) = 0;
  virtual IDirect3DDevice9* getDevice() = 0;
};

class GPUContextDX9Impl : public GPUContextDX9 {
 public:
  GPUContextDX9Impl() = default;
  // Releases the shaders the context made, the vertex declaration and
  // buffer, its device and Direct3D references and the window.
  ~GPUContextDX9Impl() override;
  GPUContextDX9Impl(const GPUContextDX9Impl&) = delete;
  GPUContextDX9Impl& operator=(const GPUContextDX9Impl&) = delete;

  // With a null `device`: makes the window, the Direct3D object and a
  // device on the window; false, after a message, when one of them cannot
  // be made. With a device (a host program's; the context adds a reference
  // to it): uses it and its Direct3D object. Then reads the display format
  // and capabilities, works out the profiles, makes the vertex buffer and
  // declaration, turns depth testing off and assembles the passthrough
  // shaders.
  bool initialize(IDirect3DDevice9* device);

  // -- vireo::GPUContext ---------------------------------------------------
  // "ps20" 1, "ps2a" 2, "ps2b" 3, "ps30" 4 where the device runs them; -1
  // otherwise.
  int rankTargetName(const char* targetName) override;
  // extent <= the device's MaxTextureWidth and MaxTextureHeight (2048
  // before the context is initialised)
  bool acceptsTextureExtent(unsigned extent) override;
  // (width, height, 0, 0).
  float4 getTextureShapeConstant(TextureHandle texture) override;
  // Rank 1: (1/e0, 1, (min0 + 0.5)/e0, 0); otherwise (1/e1, 1/e0,
  // (min1 + 0.5)/e1, (min0 + 0.5)/e0).
  float4 getGatherConstant(unsigned rank, const int* domainMin, const int* domainMax,
                           const unsigned* extents) override;
  void getIteratorInterpolant1D(const float4* start, const float4* end, unsigned count,
                                GPUInterpolant* out) override;
  void getIteratorInterpolant2D(const float2* start, const float2* end, unsigned width,
                                unsigned height, GPUInterpolant* out) override;
  // Normalised coordinates of the domain's texels, a twentieth of a texel
  // inside each (no offset along a side of one texel).
  void domainInterpolant(TextureHandle texture, unsigned rank, const int* domainMin,
                         const int* domainMax, unsigned outWidth, unsigned outHeight,
                         GPUInterpolant* out) override;
  void domainOutputRegion(TextureHandle texture, unsigned rank, const int* domainMin,
                          const int* domainMax, GPURegion* out) override;
  // As domainInterpolant for the rectangle; logs the texture size at level 3.
  void rectInterpolant(TextureHandle texture, unsigned outWidth, unsigned outHeight, unsigned x0,
                       unsigned x1, unsigned y0, unsigned y1, GPUInterpolant* out) override;
  void rectOutputRegion(TextureHandle texture, unsigned x0, unsigned x1, unsigned y0, unsigned y1,
                        GPURegion* out) override;

  // A DX9Texture of format + 1 components, null when it cannot be made. A
  // format outside 0 to 3 is fatal: "Unknown format for DX9 Texture".
  TextureHandle makeTexture(unsigned width, unsigned height, TextureFormat format) override;
  void destroyTexture(TextureHandle texture) override;
  void writeTexels(TextureHandle texture, const float* src, unsigned stride, unsigned count,
                   unsigned rank, const int* domainMin, const int* domainMax,
                   const unsigned* extents, bool addressTranslated) override;
  void readTexels(TextureHandle texture, float* dst, unsigned stride, unsigned count, unsigned rank,
                  const int* domainMin, const int* domainMax, const unsigned* extents,
                  bool addressTranslated) override;

  // Assembles and creates the shader; null after "Pixel shader failed to
  // compile..." or "Failed to allocate pixel shader." on standard error.
  PixelShaderHandle compilePixelShader(const char* shaderText) override;
  VertexShaderHandle copyVertexShader() override;
  PixelShaderHandle copyPixelShader() override;

  void openPassBatch() override;
  // Ends the scene and unbinds every sampler and output of the record.
  void closePassBatch() override;
  void setPassConstant(PixelShaderHandle shader, unsigned index, const float4* value) override;
  // Binds the texture (null unbinds) with clamped addressing. A sampler
  // index of 16 or more is fatal: "Sampler index out of range".
  void setPassSampler(unsigned samplerIndex, TextureHandle texture) override;
  // Binds the texture's render target (null unbinds). An output index of 4
  // or more is fatal: "Render target index out of range".
  void setPassTarget(unsigned outputIndex, TextureHandle texture) override;
  void setPassPixelShader(PixelShaderHandle shader) override;
  void setPassVertexShader(VertexShaderHandle shader) override;
  // Unbinds the device's render target; the record keeps the output.
  void clearPassTarget(unsigned outputIndex) override;
  void noteSubdomainOutput(bool) override {}
  void noteTranslatingTechnique(bool) override {}
  // Uploads newer system copies of the outputs and samplers, draws the
  // covering triangle, marks the outputs' render targets newer and hands
  // the draw to the driver (the event query's flushing poll). More
  // than 8 interpolants is fatal: "Can't have more than 8 texture
  // coordinate interpolators".
  void drawCoveringTriangle(const GPURegion* region, const GPUInterpolant* interpolants,
                            unsigned count) override;
  // The texture's IDirect3DTexture9.
  void* nativeTextureObject(TextureHandle texture) override;
  // Uploads a newer system copy.
  void refreshTexture(TextureHandle texture) override;
  // Issues the event query after everything issued so far and polls it,
  // flushing, until the device says it is done.
  void finish() override;

  // -- vireo::GPUContextDX9 ------------------------------------------------
  bool isTextureFormatSupported(D3DFORMAT format) override;
  IDirect3DDevice9* getDevice() override { return device_.get(); }

  // Read-only state, for tests.
  DX9Window* getWindow() const { return window_.get(); }
  D3DFORMAT getDisplayFormat() const { return displayFormat_; }
  TextureHandle boundTexture(unsigned index) const { return boundTextures_[index]; }
  TextureHandle boundOutput(unsigned index) const { return boundOutputs_[index]; }

 private:
  bool createDevice();
  // The context's event query (made on first use) marks everything issued
  // so far. Failures are fatal: "CreateQuery failed", "Issuing the event
  // query failed".
  void issueEventQuery();
  // One poll of the event query, handing the queued commands to the driver:
  // whether the device has done everything up to the mark. A lost device is
  // fatal ("Device lost while waiting for the GPU to finish"), as is any
  // other failure ("Waiting for the GPU to finish failed").
  bool pollEventQuery();
  // The internal vertex counterpart of compilePixelShader.
  VertexShaderHandle createVertexShader(const char* shaderText);
  // Coordinates reading texels [x0, x1) x [y0, y1) of the texture while an
  // outWidth x outHeight rectangle is drawn.
  void texCoordInterpolant(TextureHandle texture, double x0, double x1, double y0, double y1,
                           unsigned outWidth, unsigned outHeight, GPUInterpolant* out);

  std::unique_ptr<DX9Window> window_;
  // Declared in the reverse of their release order.
  ComPtr<IDirect3D9> direct3d_;
  ComPtr<IDirect3DDevice9> device_;
  UINT adapter_ = D3DADAPTER_DEFAULT;  // the device's
  D3DFORMAT displayFormat_ = D3DFMT_UNKNOWN;
  VertexShaderHandle vertexShader_ = nullptr;
  PixelShaderHandle pixelShader_ = nullptr;
  ComPtr<IDirect3DVertexBuffer9> vertexBuffer_;
  ComPtr<IDirect3DVertexDeclaration9> vertexDeclaration_;
  ComPtr<IDirect3DQuery9> eventQuery_;  // null until the first draw or finish()
  TextureHandle boundTextures_[kDX9MaxSamplers] = {};
  TextureHandle boundOutputs_[kDX9MaxOutputs] = {};
  D3DCAPS9 caps_ = {};
  bool ps2b_ = false;
  bool ps2a_ = false;
  bool ps30_ = false;
  bool nudgeTexcoords_ = false;
  unsigned maxTextureExtent_ = 2048;  // the device's, once initialised
  // Every shader the context made; it owns them for its whole life.
  std::vector<ComPtr<IDirect3DVertexShader9>> vertexShaders_;
  std::vector<ComPtr<IDirect3DPixelShader9>> pixelShaders_;
};

class GPURuntimeDX9 : public GPURuntime {
 public:
  // A runtime over a new context on `initData` (a host program's
  // IDirect3DDevice9, or null for a device of the back end's own); null
  // when the context cannot be initialised.
  static GPURuntimeDX9* create(void* initData);

  // The device's adapter as the platform layer describes it
  // (kestrel_platform::describeAdapter), and the best of the Direct3D 9
  // profiles ("ps20", "ps2a", "ps2b", "ps30").
  DeviceDescription describeDevice() override;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_DX9_DX9RUNTIME_H
