/*
 * Runs a GPU compute context on Direct3D 9: it sets up a window, device, vertex buffer and
 * passthrough shaders, then computes by drawing one oversized triangle into render targets.
 * GPURuntimeDX9::create() builds the context and hands it to the runtime. A region gives the
 * output rectangle, and interpolants give the coordinates spread across it; both use the same
 * three-vertex scheme, so they have to change together. A pass batch is opened, shaders,
 * constants, samplers and targets are set, the triangle is drawn, and the batch is closed. The
 * bound texture arrays link the setters to the draw, which uses them to keep system and device
 * copies in step.
 */
#include "runtime/gpu/dx9/dx9runtime.h"

#include <cstdio>
#include <cstring>

#include "platform/d3dx9.h"
#include "runtime/backends.h"
#include "runtime/gpu/dx9/dx9texture.h"
#include "runtime/log.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "dx9runtime";

constexpr char kWindowClassName[] = "DX9Window_Class";
// Inclusive limit for acceptsTextureExtent(): 2048 is accepted, 2049 is not. It is fixed here and
// does not come from the device's caps.
constexpr unsigned kMaxTextureExtent = 2048;

// One vertex: a position and eight texture-coordinate sets, four floats each.
constexpr unsigned kVertexFloats = 4 * (1 + kDX9MaxInterpolants);
// The vertex declaration built in initialize() has to fill exactly this many bytes: its last set
// starts at 16 * 8 = 128 and is 16 bytes long, which ends at 144.
constexpr unsigned kVertexStride = kVertexFloats * sizeof(float);  // 144
// Room for 64 vertices; a draw uses 3.
constexpr unsigned kVertexBufferSize = 64 * kVertexStride;

// Input registers v0 to v8 follow the vertex declaration: position first, then coordinate sets 0
// to 7. Positions are passed on untransformed, so the vertices in the buffer must already be in
// clip space.
const char kPassthroughVertexShader[] =
    "vs.1.1\n"
    "dcl_position v0\n"
    "dcl_texcoord0 v1\n"
    "dcl_texcoord1 v2\n"
    "dcl_texcoord2 v3\n"
    "dcl_texcoord3 v4\n"
    "dcl_texcoord4 v5\n"
    "dcl_texcoord5 v6\n"
    "dcl_texcoord6 v7\n"
    "dcl_texcoord7 v8\n"
    "mov oPos, v0\n"
    "mov oT0, v1\n"
    "mov oT1, v2\n"
    "mov oT2, v3\n"
    "mov oT3, v4\n"
    "mov oT4, v5\n"
    "mov oT5, v6\n"
    "mov oT6, v7\n"
    "mov oT7, v8\n";

// Copies one texture to the target: it reads sampler 0 at the x and y of coordinate set 0, so a
// pass that uses it has to supply both.
const char kPassthroughPixelShader[] =
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "texld r0, t0, s0\n"
    "mov oC0, r0\n";

// Shader handles are the Direct3D shader objects.
PixelShaderHandle toHandle(IDirect3DPixelShader9* shader) {
  // Only a cast, with no reference added: the handle is valid as long as pixelShaders_ holds the
  // object, and setPassPixelShader() casts it back.
  return reinterpret_cast<PixelShaderHandle>(shader);
}
VertexShaderHandle toHandle(IDirect3DVertexShader9* shader) {
  return reinterpret_cast<VertexShaderHandle>(shader);
}

// The wording of the assembly messages for one kind of shader.
struct ShaderWords {
  const char* failedWithErrors;
  const char* failed;
  const char* allocationFailed;
};
constexpr ShaderWords kPixelShaderWords = {"Pixel shader failed to compile:\n",
                                           "Pixel shader failed to compile.",
                                           "Failed to allocate pixel shader."};
constexpr ShaderWords kVertexShaderWords = {"Vertex shader failed to compile:\n",
                                            "Vertex shader failed to compile.",
                                            "Failed to allocate vertex shader."};

// Assembles `text`; the shader's encoding, or null after the message.
ID3DXBuffer* assemble(const char* text, const ShaderWords& words) {
  // Both pointers start null because the tests below use them to tell what the assembler produced.
  // On success the caller owns the returned buffer and has to release it.
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr = D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr,
                                        nullptr, 0, &shader, &errors);
  // Anything the assembler reports, even on success, rejects the shader.
  if (errors != nullptr) {
    std::fprintf(stderr, "%s%s", kGPUMessagePrefix, words.failedWithErrors);
    const char* message = static_cast<const char*>(errors->GetBufferPointer());
    const std::size_t size = errors->GetBufferSize();
    // The length is bounded by the buffer's size and stops at a terminator if there is one, so the
    // message prints properly whether or not it ends in a zero.
    std::fwrite(message, 1, strnlen(message, size), stderr);
    errors->Release();
    if (shader != nullptr) shader->Release();
    return nullptr;
  }
  if (FAILED(hr) || shader == nullptr) {
    std::fprintf(stderr, "%s%s", kGPUMessagePrefix, words.failed);
    if (shader != nullptr) shader->Release();
    return nullptr;
  }
  return shader;
}

// The covering triangle in clip space: vertex 0 at the viewport's top-left
// corner, vertex 1 one viewport width to the right of its far side, vertex 2
// one viewport height below.
void setCoveringVertices(GPURegion* out) {
  // The edge from (3, 1) to (-1, -3) runs through (1, -1), the viewport's bottom-right corner, so
  // the triangle just covers the whole viewport. Vertices 1 and 2 lie two viewport sizes from
  // vertex 0, which is why the interpolants give them 2 * end - start: halfway along, at the
  // viewport's edge, the value is then exactly end.
  out->vertices[0] = float4(-1, 1, 0.5f, 1);
  out->vertices[1] = float4(3, 1, 0.5f, 1);
  out->vertices[2] = float4(-1, -3, 0.5f, 1);
}

// Bounds must not be negative: the conversion to unsigned would turn -1 into 4294967295. The
// maxima are exclusive, since the draw takes max - min as the viewport's size.
void setRect(GPURegion* out, int minX, int minY, int maxX, int maxY) {
  out->minX = static_cast<std::uint32_t>(minX);
  out->minY = static_cast<std::uint32_t>(minY);
  out->maxX = static_cast<std::uint32_t>(maxX);
  out->maxY = static_cast<std::uint32_t>(maxY);
}

DX9Texture* texture(TextureHandle handle) { return toDX9Texture(handle); }

}  // namespace

// ---------------------------------------------------------------------------
// The window

std::unique_ptr<DX9Window> DX9Window::create() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  static bool classRegistered = false;
  // The class is registered once per process and stays registered, so later windows reuse it.
  if (!classRegistered) {
    WNDCLASSA windowClass = {};
    windowClass.style = CS_CLASSDC;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassA(&windowClass);
    classRegistered = true;
  }
  std::unique_ptr<DX9Window> window(new DX9Window());
  // On this platform layer a window also needs an OpenGL display: without
  // one there is no window.
  window->hwnd_ = CreateWindowExA(0, kWindowClassName, "DX9 Test", WS_OVERLAPPEDWINDOW, 100, 100,
                                  512, 512, GetDesktopWindow(), nullptr, instance, window.get());
  // The unique_ptr then deletes the DX9Window, whose destructor skips DestroyWindow for a null
  // handle.
  if (window->hwnd_ == nullptr) return nullptr;
  return window;
}

DX9Window::~DX9Window() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

// Ties the window handle to its DX9Window: WM_CREATE stores the pointer in the window's user data,
// and later messages read it back. Messages that arrive before WM_CREATE find null there and get
// the default handling.
LRESULT DX9Window::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  const auto* self = reinterpret_cast<DX9Window*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self != nullptr && message == WM_DESTROY) {
    // Destroying the window, as ~DX9Window() does, therefore leaves a quit message in the thread's
    // queue.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Start-up

GPUContextDX9Impl::~GPUContextDX9Impl() {
  for (IDirect3DPixelShader9* shader : pixelShaders_) shader->Release();
  for (IDirect3DVertexShader9* shader : vertexShaders_) shader->Release();
  if (vertexDeclaration_ != nullptr) vertexDeclaration_->Release();
  if (vertexBuffer_ != nullptr) vertexBuffer_->Release();
  if (device_ != nullptr) device_->Release();
  if (direct3d_ != nullptr) direct3d_->Release();
}

// Makes the context's own window, interface and device, in that order, since each needs the one
// before. On failure it prints a message and returns false, leaving what was already made for the
// destructor.
bool GPUContextDX9Impl::createDevice() {
  window_ = DX9Window::create();
  if (window_ == nullptr) {
    std::fprintf(stderr, "%sCould not create offscreen window.", kGPUMessagePrefix);
    return false;
  }
  direct3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  if (direct3d_ == nullptr) {
    std::fprintf(stderr, "%sCould not create Direct3D interface.", kGPUMessagePrefix);
    return false;
  }
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.Windowed = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // For a windowed device, an unknown format means the current display format. The depth format
  // below has no effect while EnableAutoDepthStencil is 0.
  parameters.BackBufferFormat = D3DFMT_UNKNOWN;
  parameters.EnableAutoDepthStencil = 0;
  parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
  if (FAILED(direct3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_->getHandle(),
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device_))) {
    // Keeps the destructor from releasing a device that was never made.
    device_ = nullptr;
    std::fprintf(stderr, "%sCould not create Direct3D device.", kGPUMessagePrefix);
    return false;
  }
  return true;
}

// Takes the caller's device or, for null, creates one, then reads its capabilities and builds the
// objects that every draw shares. It returns false only when createDevice() fails; later Direct3D
// failures go to reportFatal().
bool GPUContextDX9Impl::initialize(IDirect3DDevice9* device) {
  if (device == nullptr) {
    if (!createDevice()) return false;
  } else {
    device_ = device;
    // The destructor releases device_ in either case, so a caller's device needs a reference of
    // its own here. GetDirect3D() likewise returns an interface with a reference added, which
    // balances the destructor's release of direct3d_.
    device_->AddRef();
    if (FAILED(device_->GetDirect3D(&direct3d_))) {
      direct3d_ = nullptr;
      reportFatal(kSourceUnit, __LINE__, "GetDirect3D failed");
    }
  }

  D3DDISPLAYMODE mode = {};
  if (FAILED(device_->GetDisplayMode(0, &mode))) {
    reportFatal(kSourceUnit, __LINE__, "GetDisplayMode failed");
  }
  // Kept for isTextureFormatSupported(), which asks about texture formats in relation to the
  // display format.
  displayFormat_ = mode.Format;
  if (FAILED(device_->GetDeviceCaps(&caps_))) {
    reportFatal(kSourceUnit, __LINE__, "GetDeviceCaps failed");
  }

  const D3DPSHADERCAPS2_0& ps20 = caps_.PS20Caps;
  // rankTargetName() offers a profile only if its flag is set here. The flags are independent: a
  // device with 512 slots, 32 temporaries, 4 render targets and no dependent read limit sets both
  // ps2b_ and ps2a_.
  ps2b_ = ps20.NumInstructionSlots >= 512 && ps20.NumTemps >= 32 && caps_.NumSimultaneousRTs >= 4;
  ps2a_ = ps20.NumInstructionSlots >= 512 && ps20.NumTemps >= 22 &&
          (ps20.Caps & D3DPS20CAPS_NODEPENDENTREADLIMIT) != 0 && caps_.NumSimultaneousRTs >= 1;
  ps30_ = caps_.MaxPixelShader30InstructionSlots >= 512;
  nudgeTexcoords_ = true;

  // Dynamic usage is what allows the discarding lock in drawCoveringTriangle(), and it requires
  // the default pool. Write-only means the vertices must never be read back through the locked
  // pointer.
  if (FAILED(device_->CreateVertexBuffer(kVertexBufferSize, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                         0, D3DPOOL_DEFAULT, &vertexBuffer_, nullptr))) {
    reportFatal(kSourceUnit, __LINE__, "CreateVertexBuffer failed");
  }

  // One element for the position, one for each of the eight coordinate sets, and the end marker,
  // hence the + 2.
  D3DVERTEXELEMENT9 layout[kDX9MaxInterpolants + 2];
  layout[0] = {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0};
  for (unsigned k = 0; k < kDX9MaxInterpolants; ++k) {
    // Set k starts at byte 16 * (k + 1), after the 16 bytes of the position: set 0 at 16, set 7 at
    // 128. The usage index k matches the shader's dcl_texcoord k, so the two have to change
    // together.
    layout[k + 1] = {0,
                     static_cast<WORD>(16 * (k + 1)),
                     D3DDECLTYPE_FLOAT4,
                     D3DDECLMETHOD_DEFAULT,
                     D3DDECLUSAGE_TEXCOORD,
                     static_cast<BYTE>(k)};
  }
  layout[kDX9MaxInterpolants + 1] = D3DDECL_END();
  if (FAILED(device_->CreateVertexDeclaration(layout, &vertexDeclaration_))) {
    reportFatal(kSourceUnit, __LINE__, "CreateVertexDeclaration failed");
  }

  // Passes write every pixel they cover; with the depth test off, the triangle's constant depth of
  // 0.5 can't reject any.
  if (FAILED(device_->SetRenderState(D3DRS_ZENABLE, 0))) {
    reportFatal(kSourceUnit, __LINE__, "SetRenderState failed");
  }

  // A passthrough shader that cannot be made stays null; the passes that
  // need it report that.
  vertexShader_ = createVertexShader(kPassthroughVertexShader);
  pixelShader_ = compilePixelShader(kPassthroughPixelShader);

  // drawCoveringTriangle() walks both arrays in full and treats each entry that isn't null as a
  // texture, so they have to be cleared before the first pass.
  for (TextureHandle& t : boundOutputs_) t = nullptr;
  for (TextureHandle& t : boundTextures_) t = nullptr;
  return true;
}

// initData is an IDirect3DDevice9 to share, or null to have the context create its own window and
// device. If that creation fails, the context is deleted and the result is null.
GPURuntimeDX9* GPURuntimeDX9::create(void* initData) {
  auto* context = new GPUContextDX9Impl();
  if (!context->initialize(static_cast<IDirect3DDevice9*>(initData))) {
    delete context;
    return nullptr;
  }
  auto* runtime = new GPURuntimeDX9();
  runtime->initialize(context);
  return runtime;
}

Runtime* createDX9Runtime(void* initData) { return GPURuntimeDX9::create(initData); }

// ---------------------------------------------------------------------------
// Profiles, constants, coordinates and regions

int GPUContextDX9Impl::rankTargetName(const char* name) {
  if (name == nullptr) return -1;
  if (std::strcmp(name, "ps20") == 0) return 1;
  if (std::strcmp(name, "ps2a") == 0) return ps2a_ ? 2 : -1;
  if (std::strcmp(name, "ps2b") == 0) return ps2b_ ? 3 : -1;
  if (std::strcmp(name, "ps30") == 0) return ps30_ ? 4 : -1;
  return -1;
}

bool GPUContextDX9Impl::acceptsTextureExtent(unsigned extent) {
  return extent <= kMaxTextureExtent;
}

float4 GPUContextDX9Impl::getTextureShapeConstant(TextureHandle t) {
  return float4(static_cast<float>(texture(t)->getWidth()),
                static_cast<float>(texture(t)->getHeight()), 0, 0);
}

// Packs a scale in x and y and an offset in z and w, so that index * scale + offset lands on a
// texel's centre. With rank 1, extent 10 and domainMin 2, the scale is 0.1 and the offset 0.25:
// index 3 gives 0.55, the centre of texel 5. For rank 2 the order is swapped, because dimension 1
// runs along x and dimension 0 along y.
float4 GPUContextDX9Impl::getGatherConstant(unsigned rank, const int* domainMin, const int*,
                                            const unsigned* extents) {
  const auto f = [](double v) { return static_cast<float>(v); };
  if (rank == 1) {
    const float e0 = f(extents[0]);
    return float4(1 / e0, 1, (f(domainMin[0]) + 0.5f) / e0, 0);
  }
  const float e0 = f(extents[0]);
  const float e1 = f(extents[1]);
  return float4(1 / e1, 1 / e0, (f(domainMin[1]) + 0.5f) / e1, (f(domainMin[0]) + 0.5f) / e0);
}

// Vertex 1 lies two viewport widths away, so it gets the value extrapolated past end. From 0 to 10
// it holds 20, and over 10 pixels, whose centres lie on integers, pixel 3 receives 3 and end
// itself is never reached. Vertex 2 repeats start, so nothing changes from row to row.
void GPUContextDX9Impl::getIteratorInterpolant1D(const float4* start, const float4* end, unsigned,
                                                 GPUInterpolant* out) {
  out->vertices[0] = *start;
  out->vertices[1] = float4(2 * end->x - start->x, 2 * end->y - start->y, 2 * end->z - start->z,
                            2 * end->w - start->w);
  out->vertices[2] = *start;
}

// The two axes are independent: x grows only towards vertex 1 and y only towards vertex 2, each
// extrapolated to 2 * end - start.
void GPUContextDX9Impl::getIteratorInterpolant2D(const float2* start, const float2* end, unsigned,
                                                 unsigned, GPUInterpolant* out) {
  out->vertices[0] = float4(start->x, start->y, 0, 1);
  out->vertices[1] = float4(2 * end->x - start->x, start->y, 0, 1);
  out->vertices[2] = float4(start->x, 2 * end->y - start->y, 0, 1);
}

// The texel rectangle [x0, x1) x [y0, y1) of the texture in normalised
// coordinates. Pixel centres lie on integer screen positions, so output
// pixel i samples at (x0 + i (x1 - x0) / outWidth) / W: the nudge moves that
// a twentieth of a texel inside its texel, away from the edge between two
// texels, or less where the range is stretched over another size
// (texelSampleOffset), so that no read reaches the next texel.
void GPUContextDX9Impl::texCoordInterpolant(TextureHandle t, double x0, double x1, double y0,
                                            double y1, unsigned outWidth, unsigned outHeight,
                                            GPUInterpolant* out) {
  const unsigned width = texture(t)->getWidth();
  const unsigned height = texture(t)->getHeight();
  const float startU = static_cast<float>(x0 / width);
  const float startV = static_cast<float>(y0 / height);
  const float spanU = static_cast<float>((x1 - x0) / width);
  const float spanV = static_cast<float>((y1 - y0) / height);
  // For x0 = 2, x1 = 6 and a width of 8, startU is 0.25 and spanU 0.5, so vertex 1 gets 1.25.
  // Halfway there, at the viewport's right edge, u is 0.75, which is x1 / width.
  out->vertices[0] = float4(startU, startV, 0.5f, 1);
  out->vertices[1] = float4(2 * spanU + startU, startV, 0.5f, 1);
  out->vertices[2] = float4(startU, 2 * spanV + startV, 0.5f, 1);
  if (!nudgeTexcoords_) return;
  const auto offset = [](double from, double to, unsigned count) {
    return texelSampleOffset(0.05f, static_cast<long long>(to - from), count);
  };
  // The offset is in texels, so it is divided by the size to become a normalised coordinate: 0.05
  // of a texel in a width of 8 adds 0.00625. A dimension of one texel has no neighbour to stray
  // into and gets no nudge.
  const float nudgeU = width > 1 ? offset(x0, x1, outWidth) / static_cast<float>(width) : 0.0f;
  const float nudgeV = height > 1 ? offset(y0, y1, outHeight) / static_cast<float>(height) : 0.0f;
  // Adding the same amount at all three vertices shifts every interpolated coordinate equally and
  // leaves the spacing between samples unchanged.
  for (float4& v : out->vertices) {
    v.x += nudgeU;
    v.y += nudgeV;
  }
}

void GPUContextDX9Impl::domainInterpolant(TextureHandle t, unsigned rank, const int* domainMin,
                                          const int* domainMax, unsigned outWidth,
                                          unsigned outHeight, GPUInterpolant* out) {
  if (rank == 1) {
    // A one-dimensional domain lies along x. The empty y range gives v the same value at all three
    // vertices, so every pixel reads the same row.
    texCoordInterpolant(t, domainMin[0], domainMax[0], 0, 0, outWidth, outHeight, out);
  } else {
    texCoordInterpolant(t, domainMin[1], domainMax[1], domainMin[0], domainMax[0], outWidth,
                        outHeight, out);
  }
}

void GPUContextDX9Impl::domainOutputRegion(TextureHandle, unsigned rank, const int* domainMin,
                                           const int* domainMax, GPURegion* out) {
  setCoveringVertices(out);
  if (rank == 1) {
    setRect(out, domainMin[0], 0, domainMax[0], 1);
  } else {
    // Dimension 1 is x and dimension 0 is y, the same swap as in domainInterpolant(). A domain
    // from {2, 3} to {5, 9} becomes columns 3 to 9 and rows 2 to 5.
    setRect(out, domainMin[1], domainMin[0], domainMax[1], domainMax[0]);
  }
}

void GPUContextDX9Impl::rectInterpolant(TextureHandle t, unsigned outWidth, unsigned outHeight,
                                        unsigned x0, unsigned x1, unsigned y0, unsigned y1,
                                        GPUInterpolant* out) {
  {
    LogEntry entry(3);
    if (entry) {
      entry.stream() << "GPU - texw = " << texture(t)->getWidth()
                     << " texh = " << texture(t)->getHeight() << "\n";
    }
  }
  texCoordInterpolant(t, x0, x1, y0, y1, outWidth, outHeight, out);
}

// The bounds come in pairs per axis, x0, x1, y0, y1, whereas setRect() takes both minima first. As
// in domainOutputRegion(), the vertices stay the same for every rectangle, because the viewport
// does the placing.
void GPUContextDX9Impl::rectOutputRegion(TextureHandle, unsigned x0, unsigned x1, unsigned y0,
                                         unsigned y1, GPURegion* out) {
  setCoveringVertices(out);
  out->minX = x0;
  out->minY = y0;
  out->maxX = x1;
  out->maxY = y1;
}

// ---------------------------------------------------------------------------
// Textures and shaders

TextureHandle GPUContextDX9Impl::makeTexture(unsigned width, unsigned height,
                                             TextureFormat format) {
  if (format > Float4) reportFatal(kSourceUnit, __LINE__, "Unknown format for DX9 Texture");
  // The texture is given format + 1, so the order of the TextureFormat enumerators matters, with
  // Float4 the highest accepted. The handle is the DX9Texture itself, to be given back through
  // destroyTexture().
  return toTextureHandle(DX9Texture::create(this, width, height, format + 1u));
}

// A texture bound in the current batch has to live until closePassBatch(): the bound arrays hold
// its handle, and each draw follows it.
void GPUContextDX9Impl::destroyTexture(TextureHandle t) { delete texture(t); }

void GPUContextDX9Impl::writeTexels(TextureHandle t, const float* src, unsigned stride,
                                    unsigned count, unsigned rank, const int* domainMin,
                                    const int* domainMax, const unsigned* extents,
                                    bool addressTranslated) {
  texture(t)->writeData(src, stride, count, rank, domainMin, domainMax, extents, addressTranslated);
}

void GPUContextDX9Impl::readTexels(TextureHandle t, float* dst, unsigned stride, unsigned count,
                                   unsigned rank, const int* domainMin, const int* domainMax,
                                   const unsigned* extents, bool addressTranslated) {
  texture(t)->readData(dst, stride, count, rank, domainMin, domainMax, extents, addressTranslated);
}

// Takes shader assembly, not a high-level language, and returns null after printing a message if
// either assembling or creating the shader fails. The context keeps the only reference and
// releases it in its destructor, so callers must not release the handle.
PixelShaderHandle GPUContextDX9Impl::compilePixelShader(const char* shaderText) {
  ID3DXBuffer* code = assemble(shaderText, kPixelShaderWords);
  if (code == nullptr) return nullptr;
  IDirect3DPixelShader9* shader = nullptr;
  const HRESULT hr =
      device_->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
  // The device has its own copy of the code once the shader is created, so the buffer can go
  // before the result is tested, which covers both outcomes.
  code->Release();
  if (FAILED(hr) || shader == nullptr) {
    std::fprintf(stderr, "%s%s", kGPUMessagePrefix, kPixelShaderWords.allocationFailed);
    return nullptr;
  }
  pixelShaders_.push_back(shader);
  return toHandle(shader);
}

// Works as compilePixelShader() does, with vertexShaders_ holding the reference.
VertexShaderHandle GPUContextDX9Impl::createVertexShader(const char* shaderText) {
  ID3DXBuffer* code = assemble(shaderText, kVertexShaderWords);
  if (code == nullptr) return nullptr;
  IDirect3DVertexShader9* shader = nullptr;
  const HRESULT hr =
      device_->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
  code->Release();
  if (FAILED(hr) || shader == nullptr) {
    std::fprintf(stderr, "%s%s", kGPUMessagePrefix, kVertexShaderWords.allocationFailed);
    return nullptr;
  }
  vertexShaders_.push_back(shader);
  return toHandle(shader);
}

// Hands out the one shader made in initialize(), not a new copy. It is null if that shader could
// not be made.
VertexShaderHandle GPUContextDX9Impl::copyVertexShader() { return vertexShader_; }

PixelShaderHandle GPUContextDX9Impl::copyPixelShader() { return pixelShader_; }

// ---------------------------------------------------------------------------
// Passes

void GPUContextDX9Impl::openPassBatch() {
  if (FAILED(device_->BeginScene())) reportFatal(kSourceUnit, __LINE__, "BeginScene failed");
}

void GPUContextDX9Impl::closePassBatch() {
  if (FAILED(device_->EndScene())) reportFatal(kSourceUnit, __LINE__, "EndScene failed");
  // Forgetting the bindings keeps draws of the next batch from touching textures that may have
  // been destroyed since.
  for (TextureHandle& t : boundTextures_) t = nullptr;
  for (TextureHandle& t : boundOutputs_) t = nullptr;
}

// The value goes into a constant register of the device rather than into the shader, so the shader
// argument is unused. It stays in force until that register is written again.
void GPUContextDX9Impl::setPassConstant(PixelShaderHandle, unsigned index, const float4* value) {
  const float v[4] = {value->x, value->y, value->z, value->w};
  if (FAILED(device_->SetPixelShaderConstantF(index, v, 1))) {
    reportFatal(kSourceUnit, __LINE__, "SetPixelShaderConstantF failed");
  }
}

void GPUContextDX9Impl::setPassSampler(unsigned index, TextureHandle t) {
  if (index >= kDX9MaxSamplers) reportFatal(kSourceUnit, __LINE__, "Sampler index out of range");
  // Recorded as well as set on the device, so that the draw can upload a newer system copy made
  // after this call. A null handle unbinds the sampler.
  boundTextures_[index] = t;
  IDirect3DBaseTexture9* object = t != nullptr ? texture(t)->getTextureObject() : nullptr;
  if (FAILED(device_->SetTexture(index, object))) {
    reportFatal(kSourceUnit, __LINE__, "SetTexture failed");
  }
  // With clamping in both directions, a coordinate outside the texture reads the nearest edge
  // texel instead of wrapping round to the other side.
  if (FAILED(device_->SetSamplerState(index, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP))) {
    reportFatal(kSourceUnit, __LINE__, "SetSamplerState failed");
  }
  if (FAILED(device_->SetSamplerState(index, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP))) {
    reportFatal(kSourceUnit, __LINE__, "SetSamplerState failed");
  }
}

void GPUContextDX9Impl::setPassTarget(unsigned index, TextureHandle t) {
  if (index >= kDX9MaxOutputs) {
    reportFatal(kSourceUnit, __LINE__, "Render target index out of range");
  }
  // The draw goes through this record to bring the target up to date beforehand and to mark it as
  // newer afterwards.
  boundOutputs_[index] = t;
  IDirect3DSurface9* surface = t != nullptr ? texture(t)->getTargetSurface() : nullptr;
  if (FAILED(device_->SetRenderTarget(index, surface))) {
    reportFatal(kSourceUnit, __LINE__, "SetRenderTarget failed");
  }
}

void GPUContextDX9Impl::setPassPixelShader(PixelShaderHandle shader) {
  if (FAILED(device_->SetPixelShader(reinterpret_cast<IDirect3DPixelShader9*>(shader)))) {
    reportFatal(kSourceUnit, __LINE__, "SetPixelShader failed");
  }
}

void GPUContextDX9Impl::setPassVertexShader(VertexShaderHandle shader) {
  if (FAILED(device_->SetVertexShader(reinterpret_cast<IDirect3DVertexShader9*>(shader)))) {
    reportFatal(kSourceUnit, __LINE__, "SetVertexShader failed");
  }
}

void GPUContextDX9Impl::clearPassTarget(unsigned index) {
  if (FAILED(device_->SetRenderTarget(index, nullptr))) {
    reportFatal(kSourceUnit, __LINE__, "SetRenderTarget failed");
  }
}

// Runs one pass over the region with the state the setPass methods left on the device. The order
// counts: targets and textures are brought up to date before the triangle is drawn, and the
// targets are marked only afterwards.
void GPUContextDX9Impl::drawCoveringTriangle(const GPURegion* region,
                                             const GPUInterpolant* interpolants, unsigned count) {
  {
    LogEntry entry(4);
    if (entry) {
      entry.stream() << "GPU - [ <" << region->minX << ", " << region->minY << ">, <"
                     << region->maxX << ", " << region->maxY << "> )";
    }
  }
  D3DVIEWPORT9 viewport;
  // The viewport places the output: a region from (3, 2) to (9, 5) gives X 3, Y 2, width 6 and
  // height 3. Clip coordinates are relative to it, so the same triangle covers any region, and
  // pixels outside stay as they were.
  viewport.X = region->minX;
  viewport.Y = region->minY;
  viewport.Width = region->maxX - region->minX;
  viewport.Height = region->maxY - region->minY;
  viewport.MinZ = 0;
  viewport.MaxZ = 1;

  // Drawing into a texture replaces what its render target holds: a newer
  // system copy must be there first.
  for (TextureHandle t : boundOutputs_) {
    if (t != nullptr) texture(t)->uploadIfNewer();
  }
  // Binding render target 0 resets the viewport to the whole surface, so it has to be set here,
  // after the targets.
  if (FAILED(device_->SetViewport(&viewport))) {
    reportFatal(kSourceUnit, __LINE__, "SetViewport failed");
  }

  void* data = nullptr;
  // Discarding gives fresh memory if the device still reads the vertices of an earlier draw, so
  // there is no wait. The old contents are lost, which is why each draw writes all three vertices
  // again from the buffer's start.
  if (FAILED(vertexBuffer_->Lock(0, 0, &data, D3DLOCK_DISCARD))) {
    reportFatal(kSourceUnit, __LINE__, "VB::Lock failed");
  }
  if (count > kDX9MaxInterpolants) {
    reportFatal(kSourceUnit, __LINE__, "Can't have more than 8 texture coordinate interpolators");
  }
  Log& log = Log::instance();
  const bool logVertices = log.enabled(4);
  for (unsigned j = 0; j < 3; ++j) {
    // Coordinate sets past `count` carry no value the shaders use.
    float vertex[kVertexFloats] = {};
    const float4& position = region->vertices[j];
    vertex[0] = position.x;
    vertex[1] = position.y;
    vertex[2] = 0.5f;
    vertex[3] = 1;
    for (unsigned k = 0; k < count; ++k) {
      const float4& v = interpolants[k].vertices[j];
      // Skips the position and the sets before k: set 0 fills floats 4 to 7, set 7 floats 32 to
      // 35.
      float* coordinates = vertex + 4 * (k + 1);
      coordinates[0] = v.x;
      coordinates[1] = v.y;
      coordinates[2] = v.z;
      coordinates[3] = v.w;
    }
    // Each vertex is put together in a local array and copied in one go, so the write-only buffer
    // memory is never read.
    std::memcpy(static_cast<char*>(data) + kVertexStride * j, vertex, kVertexStride);
    if (logVertices) {
      std::ostream& out = log.stream();
      out << "v[" << j << "] pos=<" << position.x << ", " << position.y << ">";
      for (unsigned k = 0; k < count; ++k) {
        const float4& v = interpolants[k].vertices[j];
        out << " t" << k << "=<" << v.x << ", " << v.y << ">";
      }
      out << std::endl;
    }
  }
  if (FAILED(vertexBuffer_->Unlock())) reportFatal(kSourceUnit, __LINE__, "VB::Unlock failed");

  if (FAILED(device_->SetVertexDeclaration(vertexDeclaration_))) {
    reportFatal(kSourceUnit, __LINE__, "SetVertexDeclaration failed");
  }
  if (FAILED(device_->SetStreamSource(0, vertexBuffer_, 0, kVertexStride))) {
    reportFatal(kSourceUnit, __LINE__, "SetStreamSource failed");
  }
  // Brings sampled textures up to date at the last moment, so that data written since
  // setPassSampler() is included.
  for (TextureHandle t : boundTextures_) {
    if (t != nullptr) texture(t)->uploadIfNewer();
  }
  if (FAILED(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1))) {
    reportFatal(kSourceUnit, __LINE__, "DrawPrimitive failed");
  }
  for (TextureHandle t : boundOutputs_) {
    // From here on the render target holds the latest values, and the texture has to know that
    // before anyone reads its system copy.
    if (t != nullptr) texture(t)->markTargetNewer();
  }
}

void* GPUContextDX9Impl::nativeTextureObject(TextureHandle t) {
  return t != nullptr ? texture(t)->getTextureObject() : nullptr;
}

// Does for a single texture what the draw does for the bound ones; a null handle is ignored.
void GPUContextDX9Impl::refreshTexture(TextureHandle t) {
  if (t != nullptr) texture(t)->uploadIfNewer();
}

// Asks whether the default adapter can render to a texture of this format under the display format
// found in initialize(), so it needs an initialised context. Only a plain D3D_OK counts as
// support.
bool GPUContextDX9Impl::isTextureFormatSupported(D3DFORMAT format) {
  return direct3d_->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, displayFormat_,
                                      D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format) == D3D_OK;
}

}  // namespace vireo
