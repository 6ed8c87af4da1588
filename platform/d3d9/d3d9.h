// Stand-in for Direct3D 9 over the process's OpenGL (platform/gl/egldisplay.h).
//
// Only the objects and methods the Direct3D 9 back end calls are declared,
// with the published names, argument orders and values of Direct3D 9; the
// interfaces are plain abstract classes with COM-style reference counts
// (AddRef/Release), and every method returns an HRESULT-style code. The
// structures hold only the members the back end reads or writes.
//
// How it maps onto OpenGL:
// - A device owns one GL context of the EGL layer (sharing objects with
//   every other context of the process) and makes it current in each call.
//   When no OpenGL context can be made, CreateDevice fails.
// - D3DFMT_R32F, D3DFMT_G32R32F and D3DFMT_A32B32G32R32F textures are
//   GL_TEXTURE_2D textures with GL_R32F, GL_RG32F, GL_RGBA32F storage and
//   nearest sampling; components a format lacks read as 1, as in Direct3D.
//   A render-target surface is level 0 of its texture; a system-memory
//   plain surface is host memory with pitch = width x texel size.
// - Drawing keeps Direct3D 9's conventions: render-target row 0 is texel
//   row 0 (the top row), and pixel centres lie on integer screen positions,
//   so output pixel i of a viewport takes its interpolants' value at i.
//   Every DrawPrimitive is flushed to the driver, so that its work is done
//   even when a later draw covers it. The driver may still be drawing when
//   a call returns: an event query (a GL fence) says when it has finished.
// - Shaders come from D3DXAssembleShader (platform/d3d9/d3dx9.h) and are
//   translated into ARB vertex and fragment programs.
// - BeginScene and EndScene are bookkeeping; there is no Present.
#ifndef KESTREL_PLATFORM_D3D9_D3D9_H
#define KESTREL_PLATFORM_D3D9_D3D9_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using HANDLE = void*;
using LONG = std::int32_t;

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
inline bool FAILED(HRESULT hr) { return hr < 0; }
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;

enum D3DFORMAT : std::uint32_t {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_D24S8 = 75,
  D3DFMT_R32F = 114,
  D3DFMT_G32R32F = 115,
  D3DFMT_A32B32G32R32F = 116,
};

enum D3DDEVTYPE : std::uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2 };
enum D3DRESOURCETYPE : std::uint32_t { D3DRTYPE_SURFACE = 1, D3DRTYPE_TEXTURE = 3 };
enum D3DPOOL : std::uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2 };
enum D3DSWAPEFFECT : std::uint32_t { D3DSWAPEFFECT_DISCARD = 1 };
enum D3DRENDERSTATETYPE : std::uint32_t { D3DRS_ZENABLE = 7 };
enum D3DSAMPLERSTATETYPE : std::uint32_t {
  D3DSAMP_ADDRESSU = 1,
  D3DSAMP_ADDRESSV = 2,
  D3DSAMP_MAGFILTER = 5,
  D3DSAMP_MINFILTER = 6,
};
enum D3DTEXTUREADDRESS : std::uint32_t { D3DTADDRESS_WRAP = 1, D3DTADDRESS_CLAMP = 3 };
enum D3DTEXTUREFILTERTYPE : std::uint32_t { D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };
enum D3DPRIMITIVETYPE : std::uint32_t { D3DPT_TRIANGLELIST = 4 };
enum D3DQUERYTYPE : std::uint32_t { D3DQUERYTYPE_EVENT = 8 };

constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x00000040u;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x00000004u;
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x00000001u;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x00000008u;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x00000200u;
constexpr DWORD D3DLOCK_READONLY = 0x00000010u;
constexpr DWORD D3DLOCK_DISCARD = 0x00002000u;
constexpr DWORD D3DISSUE_END = 1u << 0;
constexpr DWORD D3DGETDATA_FLUSH = 1u << 0;

constexpr DWORD D3DPS20CAPS_ARBITRARYSWIZZLE = 1u << 0;
constexpr DWORD D3DPS20CAPS_NODEPENDENTREADLIMIT = 1u << 3;

struct RECT {
  LONG left, top, right, bottom;
};
struct POINT {
  LONG x, y;
};

struct D3DLOCKED_RECT {
  int Pitch;
  void* pBits;
};

struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};

struct D3DVIEWPORT9 {
  DWORD X, Y, Width, Height;
  float MinZ, MaxZ;
};

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  DWORD MultiSampleType;
  DWORD MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

struct D3DPSHADERCAPS2_0 {
  DWORD Caps;
  int DynamicFlowControlDepth;
  int NumTemps;
  int StaticFlowControlDepth;
  int NumInstructionSlots;
};

// The capabilities the back end reads, and the shader versions.
struct D3DCAPS9 {
  DWORD VertexShaderVersion;
  DWORD PixelShaderVersion;
  DWORD MaxTextureWidth;
  DWORD MaxTextureHeight;
  DWORD NumSimultaneousRTs;
  D3DPSHADERCAPS2_0 PS20Caps;
  DWORD MaxPixelShader30InstructionSlots;
};

enum D3DDECLTYPE : BYTE { D3DDECLTYPE_FLOAT4 = 3, D3DDECLTYPE_UNUSED = 17 };
enum D3DDECLMETHOD : BYTE { D3DDECLMETHOD_DEFAULT = 0 };
enum D3DDECLUSAGE : BYTE { D3DDECLUSAGE_POSITION = 0, D3DDECLUSAGE_TEXCOORD = 5 };

struct D3DVERTEXELEMENT9 {
  WORD Stream;
  WORD Offset;
  BYTE Type;
  BYTE Method;
  BYTE Usage;
  BYTE UsageIndex;
};
// The element that ends a declaration.
constexpr D3DVERTEXELEMENT9 D3DDECL_END() { return {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}; }

class IUnknown {
 public:
  virtual ULONG AddRef() = 0;
  // Destroys the object when the count reaches zero; returns the new count.
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IDirect3D9;
class IDirect3DDevice9;

class IDirect3DSurface9 : public IUnknown {
 public:
  // Locks `rect` (the whole surface when null) of a system-memory surface:
  // pBits addresses the rectangle's top-left texel, rows Pitch bytes apart.
  // A rectangle outside the surface, an inverted one, a second lock or a
  // render-target surface fails with D3DERR_INVALIDCALL.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;

 protected:
  ~IDirect3DSurface9() = default;
};

class IDirect3DBaseTexture9 : public IUnknown {
 protected:
  ~IDirect3DBaseTexture9() = default;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
 public:
  // Level 0 only; the surface holds a reference on the texture.
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;

 protected:
  ~IDirect3DTexture9() = default;
};

class IDirect3DVertexBuffer9 : public IUnknown {
 public:
  // Host memory; `size` 0 means to the end of the buffer.
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;

 protected:
  ~IDirect3DVertexBuffer9() = default;
};

class IDirect3DVertexDeclaration9 : public IUnknown {
 protected:
  ~IDirect3DVertexDeclaration9() = default;
};

class IDirect3DPixelShader9 : public IUnknown {
 protected:
  ~IDirect3DPixelShader9() = default;
};

class IDirect3DVertexShader9 : public IUnknown {
 protected:
  ~IDirect3DVertexShader9() = default;
};

// An event query: Issue(D3DISSUE_END) marks the commands issued so far;
// GetData answers S_OK once the device has finished them (and at once for
// a query never issued), S_FALSE while it has not. With D3DGETDATA_FLUSH
// it also hands the commands to the driver, so that polling ends. dataSize
// 0 polls without data; with data it must be at least sizeof(BOOL), and
// TRUE is written on S_OK.
class IDirect3DQuery9 : public IUnknown {
 public:
  virtual HRESULT Issue(DWORD issueFlags) = 0;
  virtual HRESULT GetData(void* data, DWORD dataSize, DWORD getDataFlags) = 0;

 protected:
  ~IDirect3DQuery9() = default;
};

class IDirect3DDevice9 : public IUnknown {
 public:
  virtual HRESULT GetDirect3D(IDirect3D9** direct3d) = 0;
  virtual HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;

  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                HANDLE* sharedHandle) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DPOOL pool, IDirect3DSurface9** surface,
                                              HANDLE* sharedHandle) = 0;
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) = 0;
  virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                          IDirect3DVertexDeclaration9** declaration) = 0;
  // `function` is an encoding made by D3DXAssembleShader.
  virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
  // Event queries only (any other type: D3DERR_NOTAVAILABLE). A null
  // `query` asks whether the type is supported.
  virtual HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;

  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data,
                                          UINT vector4fCount) = 0;
  virtual HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  // Render target 0 cannot be null.
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                  UINT stride) = 0;
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex,
                                UINT primitiveCount) = 0;
  // System-memory surface -> render-target surface of the same format.
  virtual HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                IDirect3DSurface9* destination, const POINT* destPoint) = 0;
  // Render-target surface -> system-memory surface of the same size and format.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                      IDirect3DSurface9* destination) = 0;

 protected:
  ~IDirect3DDevice9() = default;
};

class IDirect3D9 : public IUnknown {
 public:
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                    DWORD usage, D3DRESOURCETYPE resourceType,
                                    D3DFORMAT checkFormat) = 0;
  // Fails (D3DERR_NOTAVAILABLE) when no OpenGL context can be made.
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow,
                               DWORD behaviorFlags, D3DPRESENT_PARAMETERS* parameters,
                               IDirect3DDevice9** device) = 0;

 protected:
  ~IDirect3D9() = default;
};

// Null when sdkVersion is not D3D_SDK_VERSION. Making the object needs no
// display; its devices do.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);

namespace kestrel_platform {

// The adapter the back end opens its device on. Here always
// D3DADAPTER_DEFAULT: VXR_DEVICE chooses the EGL device under the whole
// layer (platform/gl/egldisplay.h).
inline UINT chosenAdapter(IDirect3D9*) { return D3DADAPTER_DEFAULT; }

// The adapter a device draws on, as the back end describes it.
struct AdapterStrings {
  std::string renderer, vendor, version;
};
// Here the OpenGL driver every device draws with: the GL_RENDERER,
// GL_VENDOR and GL_VERSION of the display all its contexts share (empty
// without one). The current context stays current.
AdapterStrings describeAdapter(IDirect3DDevice9* device);

// What a Direct3D object built for tests reports, on top of what the GL
// driver offers: a device with chosen capabilities, and render-target
// formats CheckDeviceFormat refuses.
struct D3D9AdapterSettings {
  // Called on the capabilities the driver gives, before GetDeviceCaps
  // returns them.
  std::function<void(D3DCAPS9&)> adjustCaps;
  std::vector<D3DFORMAT> refusedFormats;
};
IDirect3D9* Direct3DCreate9WithSettings(UINT sdkVersion, const D3D9AdapterSettings& settings);

// A record of the calls the stand-in receives, for tests of the back end
// above it; off (null) unless a test sets one. Each call appends one line
// to `calls`:
//   "<Object>::<Method>", where Object is one of IDirect3D9, IDirect3DDevice9,
//   IDirect3DTexture9, TargetSurface (a texture's level), SystemSurface (a
//   plain surface), IDirect3DVertexBuffer9, IDirect3DVertexDeclaration9,
//   IDirect3DPixelShader9, IDirect3DVertexShader9, IDirect3DQuery9;
// with details for a few:
//   "SystemSurface::LockRect (l, t, r, b) flags F" (F in decimal),
//   "IDirect3DDevice9::SetRenderTarget I" / "IDirect3DDevice9::SetTexture I"
//   (I the index), "IDirect3DDevice9::SetViewport (X, Y, W, H)".
// Each DrawPrimitive also appends one entry to `vertices`: the floats of the
// vertices it draws, 36 per vertex (position, then texture coordinates 0 to
// 7; an element the declaration lacks reads (0, 0, 0, 1)).
struct D3D9Trace {
  std::vector<std::string> calls;
  std::vector<std::vector<float>> vertices;
};
void setD3D9Trace(D3D9Trace* trace);

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_D3D9_D3D9_H
