// The Direct3D 9 context: start-up on a device of its own or a host
// program's, the profiles the device runs, coordinates and regions,
// textures and shaders.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/d3d9/d3dx9.h"
#include "runtime/gpu/dx9/dx9check.h"
#include "runtime/gpu/dx9/dx9runtime.h"
#include "runtime/gpu/dx9/dx9texture.h"
#include "runtime/gpu/gpulayout.h"
#include "runtime/log.h"

namespace vireo {
namespace {
// Fatal reports carry the back end's unit name.
constexpr char kSourceUnit[] = "dx9runtime";

// Logs why the Direct3D 9 `what` (window, device) could not be made, as the
// platform layer tells it, before the start-up's own message.
void logStartFailure(const char* what) {
  LogEntry entry(0);
  if (entry) {
    entry.stream() << "GPU - Cannot create the Direct3D 9 " << what << ": "
                   << kestrel_platform::lastFailureReason();
  }
}

// Room for 64 vertices (a draw uses 3), written by the CPU and only drawn from.
constexpr unsigned kVertexBufferSize = 64 * kDX9VertexStride;
constexpr DWORD kVertexBufferUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
}  // namespace

// The position reaches oPos unchanged, so vertices must already be in clip space. Registers v0 to
// v8 are matched by usage with the vertex declaration that initialize builds: one position, then
// the texture coordinates in order.
const char kDX9PassthroughVertexShader[] =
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

// Copies a texture: it samples s0 at the first texture coordinate and writes the texel to the
// first render target.
const char kDX9PassthroughPixelShader[] =
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "texld r0, t0, s0\n"
    "mov oC0, r0\n";

namespace {

// Shader handles are the Direct3D shader objects.
PixelShaderHandle toHandle(IDirect3DPixelShader9* shader) {
  // The handle adds no reference. The shader lives because makeShader stores its owning pointer in
  // the context's vector, and a null shader passes through as a null handle.
  return reinterpret_cast<PixelShaderHandle>(shader);
}
VertexShaderHandle toHandle(IDirect3DVertexShader9* shader) {
  return reinterpret_cast<VertexShaderHandle>(shader);
}

// The wording of the assembly messages for one kind of shader.
struct ShaderWords {
  // Printed just before the assembler's own text, hence the line break at its end.
  const char* failedWithErrors;
  const char* failed;
  // Used when the text assembled but the device did not make a shader from it.
  const char* allocationFailed;
};
constexpr ShaderWords kPixelShaderWords = {"Pixel shader failed to compile:\n",
                                           "Pixel shader failed to compile.",
                                           "Failed to allocate pixel shader."};
constexpr ShaderWords kVertexShaderWords = {"Vertex shader failed to compile:\n",
                                            "Vertex shader failed to compile.",
                                            "Failed to allocate vertex shader."};

// Assembles `text`; the shader's encoding, or empty after the message.
ComPtr<ID3DXBuffer> assemble(const char* text, const ShaderWords& words) {
  ComPtr<ID3DXBuffer> shader;
  ComPtr<ID3DXBuffer> errors;
  const HRESULT hr = D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr,
                                        nullptr, 0, shader.put(), errors.put());
  // Anything the assembler reports, even on success, rejects the shader.
  if (errors) {
    writeGPUMessage("%s", words.failedWithErrors);
    const char* message = static_cast<const char*>(errors->GetBufferPointer());
    const std::size_t size = errors->GetBufferSize();
    // The buffer's size bounds the search for the terminator, so text without one is not read past
    // its end, and the terminator itself is not printed.
    std::fwrite(message, 1, strnlen(message, size), stderr);
    return {};
  }
  // A success code without a buffer counts as a failure too, so callers have only the empty holder
  // to test for.
  if (FAILED(hr) || !shader) {
    writeGPUMessage("%s", words.failed);
    return {};
  }
  return shader;
}

// Assembles `text` and makes the shader with create(code, &shader), which
// `owned` then holds; null after the message.
template <typename Shader, typename Create>
Shader* makeShader(const char* text, const ShaderWords& words, Create create,
                   std::vector<ComPtr<Shader>>* owned) {
  const ComPtr<ID3DXBuffer> code = assemble(text, words);
  if (!code) return nullptr;
  ComPtr<Shader> shader;
  // The device reads the encoding during this call, and `code` keeps the buffer alive until
  // makeShader returns.
  const HRESULT hr = create(static_cast<const DWORD*>(code->GetBufferPointer()), shader.put());
  if (FAILED(hr) || !shader) {
    writeGPUMessage("%s", words.allocationFailed);
    return nullptr;
  }
  owned->push_back(std::move(shader));
  // The move has emptied `shader`, so the pointer is read back from the vector. Later growth of
  // the vector moves the holders but not the shader objects, so pointers returned earlier remain
  // good while their entries exist.
  return owned->back().get();
}

// The covering triangle in clip space: vertex 0 at the viewport's top-left
// corner, vertex 1 one viewport width to the right of its far side, vertex 2
// one viewport height below.
void setCoveringVertices(GPURegion* out) {
  // The viewport runs from -1 to 1 on both axes. The long edge from (3, 1) to (-1, -3) passes
  // through (1, -1), the bottom-right corner, so one triangle covers the whole viewport without an
  // inner seam. The interpolant functions rely on this vertex order and on the doubled width and
  // height.
  out->vertices[0] = float4(-1, 1, 0.5f, 1);
  out->vertices[1] = float4(3, 1, 0.5f, 1);
  out->vertices[2] = float4(-1, -3, 0.5f, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up

// The members release the pixel shaders, the vertex shaders, the vertex
// declaration and buffer, the device and the Direct3D object, in that
// order, and then destroy the window.
GPUContextDX9Impl::~GPUContextDX9Impl() = default;

bool GPUContextDX9Impl::createDevice() {
  // The window comes first because CreateDevice needs its handle. On a failure further down,
  // whatever has been made stays in the members and is released with the context.
  window_ = DX9Window::create();
  if (window_ == nullptr) {
    logStartFailure("window");
    writeGPUMessage("Could not create offscreen window.");
    return false;
  }
  // Direct3DCreate9 returns a reference that the caller owns, so the holder takes it over without
  // AddRef.
  direct3d_.reset(Direct3DCreate9(D3D_SDK_VERSION));
  if (!direct3d_) {
    writeGPUMessage("Could not create Direct3D interface.");
    return false;
  }
  // The zeroed width and height make a windowed device take its back buffer's size from the
  // window.
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.Windowed = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.BackBufferFormat = D3DFMT_UNKNOWN;
  parameters.EnableAutoDepthStencil = 0;
  // Has no effect while EnableAutoDepthStencil is 0.
  parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
  // VXR_DEVICE chooses the adapter on Windows; the stand-in has one.
  adapter_ = kestrel_platform::chosenAdapter(direct3d_.get());
  // Asks for a hardware device with hardware vertex processing and tries nothing weaker, so an
  // adapter without them ends start-up here.
  if (FAILED(direct3d_->CreateDevice(adapter_, D3DDEVTYPE_HAL, window_->getHandle(),
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters,
                                     device_.put()))) {
    logStartFailure("device");
    writeGPUMessage("Could not create Direct3D device.");
    return false;
  }
  return true;
}

bool GPUContextDX9Impl::initialize(IDirect3DDevice9* device) {
  if (device == nullptr) {
    if (!createDevice()) return false;
  } else {
    device_ = ComPtr<IDirect3DDevice9>::share(device);
    VXR_CHECK_HRESULT(device_->GetDirect3D(direct3d_.put()),
                      "GetDirect3D failed");
  }

  D3DDISPLAYMODE mode = {};
  VXR_CHECK_HRESULT(device_->GetDisplayMode(0, &mode), "GetDisplayMode failed");
  displayFormat_ = mode.Format;
  VXR_CHECK_HRESULT(device_->GetDeviceCaps(&caps_), "GetDeviceCaps failed");

  const D3DPSHADERCAPS2_0& ps20 = caps_.PS20Caps;
  ps2b_ = ps20.NumInstructionSlots >= 512 && ps20.NumTemps >= 32 && caps_.NumSimultaneousRTs >= 4;
  ps2a_ = ps20.NumInstructionSlots >= 512 && ps20.NumTemps >= 22 &&
          (ps20.Caps & D3DPS20CAPS_NODEPENDENTREADLIMIT) != 0 && caps_.NumSimultaneousRTs >= 1;
  ps30_ = caps_.MaxPixelShader30InstructionSlots >= 512;
  nudgeTexcoords_ = true;
  maxTextureExtent_ = std::min<unsigned>(caps_.MaxTextureWidth, caps_.MaxTextureHeight);

  const HRESULT made = device_->CreateVertexBuffer(kVertexBufferSize, kVertexBufferUsage, 0,
                                                   D3DPOOL_DEFAULT, vertexBuffer_.put(), nullptr);
  VXR_CHECK_HRESULT(made, "CreateVertexBuffer failed");

  D3DVERTEXELEMENT9 layout[kDX9MaxInterpolants + 2];
  layout[0] = {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0};
  for (unsigned k = 0; k < kDX9MaxInterpolants; ++k) {
    layout[k + 1] = {0,
                     static_cast<WORD>(16 * (k + 1)),
                     D3DDECLTYPE_FLOAT4,
                     D3DDECLMETHOD_DEFAULT,
                     D3DDECLUSAGE_TEXCOORD,
                     static_cast<BYTE>(k)};
  }
  layout[kDX9MaxInterpolants + 1] = D3DDECL_END();
  const HRESULT declared = device_->CreateVertexDeclaration(layout, vertexDeclaration_.put());
  VXR_CHECK_HRESULT(declared, "CreateVertexDeclaration failed");

  VXR_CHECK_HRESULT(device_->SetRenderState(D3DRS_ZENABLE, 0),
                    "SetRenderState failed");

  {
    LogEntry entry(0);
    if (entry) {
      entry.stream() << "GPU - Direct3D 9 shaders are assembled with "
                     << kestrel_platform::shaderAssemblerName();
    }
  }
  // A passthrough shader that cannot be made stays null; the passes that
  // need it report that.
  vertexShader_ = createVertexShader(kDX9PassthroughVertexShader);
  pixelShader_ = compilePixelShader(kDX9PassthroughPixelShader);

  for (TextureHandle& t : boundOutputs_) t = nullptr;
  for (TextureHandle& t : boundTextures_) t = nullptr;
  return true;
}

// ---------------------------------------------------------------------------
// Profiles, constants, coordinates and regions

int GPUContextDX9Impl::rankTargetName(const char* name) {
  // Returns -1 for a null or unknown name and for a profile the device lacks, otherwise a rank
  // that grows from ps20 to ps30. Only ps20 is accepted without a capability test. With ps2a_ set
  // and ps2b_ clear, "ps2a" gives 2 and "ps2b" gives -1.
  if (name == nullptr) return -1;
  if (std::strcmp(name, "ps20") == 0) return 1;
  if (std::strcmp(name, "ps2a") == 0) return ps2a_ ? 2 : -1;
  if (std::strcmp(name, "ps2b") == 0) return ps2b_ ? 3 : -1;
  if (std::strcmp(name, "ps30") == 0) return ps30_ ? 4 : -1;
  return -1;
}

bool GPUContextDX9Impl::acceptsTextureExtent(unsigned extent) {
  return extent <= maxTextureExtent_;
}

float4 GPUContextDX9Impl::getTextureShapeConstant(TextureHandle t) {
  return float4(static_cast<float>(toDX9Texture(t)->getWidth()),
                static_cast<float>(toDX9Texture(t)->getHeight()), 0, 0);
}

float4 GPUContextDX9Impl::getGatherConstant(unsigned rank, const int* domainMin, const int*,
                                            const unsigned* extents) {
  const auto f = [](double v) { return static_cast<float>(v); };
  // The result holds a scale in x and y and an offset in z and w, to be applied as index * scale +
  // offset; the added half texel aims at texel centres. With extent 8 and domain minimum 2 the
  // scale is 0.125 and the offset 0.3125, so index 3 maps to 0.6875, the centre of texel 5.
  if (rank == 1) {
    const float e0 = f(extents[0]);
    return float4(1 / e0, 1, (f(domainMin[0]) + 0.5f) / e0, 0);
  }
  // Extents are slowest first while texture coordinates are x-first, so dimension 1 supplies x and
  // z, and dimension 0 supplies y and w.
  const float e0 = f(extents[0]);
  const float e1 = f(extents[1]);
  return float4(1 / e1, 1 / e0, (f(domainMin[1]) + 0.5f) / e1, (f(domainMin[0]) + 0.5f) / e0);
}

void GPUContextDX9Impl::getIteratorInterpolant1D(const float4* start, const float4* end, unsigned,
                                                 GPUInterpolant* out) {
  // Vertex 1 lies two viewport widths from vertex 0, so it gets the value at twice the distance,
  // and `end` falls on the viewport's right edge. From 0 to 8 over 8 pixels, vertex 1 holds 16 and
  // pixel 3 receives 3. Vertex 2 repeats the start, which keeps the value constant down the
  // viewport.
  out->vertices[0] = *start;
  out->vertices[1] = float4(2 * end->x - start->x, 2 * end->y - start->y, 2 * end->z - start->z,
                            2 * end->w - start->w);
  out->vertices[2] = *start;
}

void GPUContextDX9Impl::getIteratorInterpolant2D(const float2* start, const float2* end, unsigned,
                                                 unsigned, GPUInterpolant* out) {
  // Each axis is extrapolated on its own: x grows only towards vertex 1 and y only towards vertex
  // 2, so neither value depends on the other axis.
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
  const unsigned width = toDX9Texture(t)->getWidth();
  const unsigned height = toDX9Texture(t)->getHeight();
  // For texels 2 to 6 of a texture 8 wide, startU is 0.25 and spanU 0.5. Vertex 1 gets 1.25, which
  // interpolates to 0.75, or 6/8, at the viewport's right edge. Over 4 output pixels, pixel 1
  // lands on 0.375, exactly the border between texels 2 and 3, which is why the nudge below is
  // needed.
  const float startU = static_cast<float>(x0 / width);
  const float startV = static_cast<float>(y0 / height);
  const float spanU = static_cast<float>((x1 - x0) / width);
  const float spanV = static_cast<float>((y1 - y0) / height);
  out->vertices[0] = float4(startU, startV, 0.5f, 1);
  out->vertices[1] = float4(2 * spanU + startU, startV, 0.5f, 1);
  out->vertices[2] = float4(startU, 2 * spanV + startV, 0.5f, 1);
  if (!nudgeTexcoords_) return;
  const auto offset = [](double from, double to, unsigned count) {
    return texelSampleOffset(0.05f, static_cast<long long>(to - from), count);
  };
  // The offset is in texels, so it is divided by the texture's size: 0.05 of a texel at width 8 is
  // 0.00625. An axis of a single texel has no neighbour to keep apart and gets no nudge.
  const float nudgeU = width > 1 ? offset(x0, x1, outWidth) / static_cast<float>(width) : 0.0f;
  const float nudgeV = height > 1 ? offset(y0, y1, outHeight) / static_cast<float>(height) : 0.0f;
  // Adding the same amount at all three vertices shifts every sample equally and leaves the step
  // between pixels unchanged.
  for (float4& v : out->vertices) {
    v.x += nudgeU;
    v.y += nudgeV;
  }
}

void GPUContextDX9Impl::domainInterpolant(TextureHandle t, unsigned rank, const int* domainMin,
                                          const int* domainMax, unsigned outWidth,
                                          unsigned outHeight, GPUInterpolant* out) {
  if (rank == 1) {
    // A rank 1 domain lies along x; the empty y range gives a zero span, so v is the same at all
    // three vertices.
    texCoordInterpolant(t, domainMin[0], domainMax[0], 0, 0, outWidth, outHeight, out);
  } else {
    // Dimension 1 is the fastest and runs along x, so it is passed before dimension 0.
    texCoordInterpolant(t, domainMin[1], domainMax[1], domainMin[0], domainMax[0], outWidth,
                        outHeight, out);
  }
}

void GPUContextDX9Impl::domainOutputRegion(TextureHandle, unsigned rank, const int* domainMin,
                                           const int* domainMax, GPURegion* out) {
  // The triangle is the same for any domain; the rectangle set next is what tells one output
  // region from another.
  setCoveringVertices(out);
  setDomainRect(rank, domainMin, domainMax, out);
}

void GPUContextDX9Impl::rectInterpolant(TextureHandle t, unsigned outWidth, unsigned outHeight,
                                        unsigned x0, unsigned x1, unsigned y0, unsigned y1,
                                        GPUInterpolant* out) {
  {
    LogEntry entry(3);
    if (entry) {
      entry.stream() << "GPU - texw = " << toDX9Texture(t)->getWidth()
                     << " texh = " << toDX9Texture(t)->getHeight() << "\n";
    }
  }
  texCoordInterpolant(t, x0, x1, y0, y1, outWidth, outHeight, out);
}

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
  if (format > Float4) VXR_FATAL("Unknown format for DX9 Texture");
  return toTextureHandle(DX9Texture::create(this, width, height, format + 1u));
}

// The handle is the texture object itself, so it must not be used again after this call.
void GPUContextDX9Impl::destroyTexture(TextureHandle t) { delete toDX9Texture(t); }

void GPUContextDX9Impl::writeTexels(TextureHandle t, const float* src, unsigned stride,
                                    unsigned count, unsigned rank, const int* domainMin,
                                    const int* domainMax, const unsigned* extents,
                                    bool addressTranslated) {
  toDX9Texture(t)->writeData(src, stride, count, rank, domainMin, domainMax, extents,
                             addressTranslated);
}

void GPUContextDX9Impl::readTexels(TextureHandle t, float* dst, unsigned stride, unsigned count,
                                   unsigned rank, const int* domainMin, const int* domainMax,
                                   const unsigned* extents, bool addressTranslated) {
  toDX9Texture(t)->readData(dst, stride, count, rank, domainMin, domainMax, extents,
                            addressTranslated);
}

PixelShaderHandle GPUContextDX9Impl::compilePixelShader(const char* shaderText) {
  // Each successful call adds an entry to pixelShaders_, so compiling the same text twice makes
  // two shaders. Callers get a handle they do not own, or null once a message has been written.
  return toHandle(makeShader(
      shaderText, kPixelShaderWords,
      [&](const DWORD* code, IDirect3DPixelShader9** shader) {
        return device_->CreatePixelShader(code, shader);
      },
      &pixelShaders_));
}

VertexShaderHandle GPUContextDX9Impl::createVertexShader(const char* shaderText) {
  // Works as compilePixelShader does, with vertexShaders_ as the owner.
  return toHandle(makeShader(
      shaderText, kVertexShaderWords,
      [&](const DWORD* code, IDirect3DVertexShader9** shader) {
        return device_->CreateVertexShader(code, shader);
      },
      &vertexShaders_));
}

// Hands out the one passthrough shader made by initialize, not a fresh object, and null if it
// could not be made.
VertexShaderHandle GPUContextDX9Impl::copyVertexShader() { return vertexShader_; }

PixelShaderHandle GPUContextDX9Impl::copyPixelShader() { return pixelShader_; }

// ---------------------------------------------------------------------------
// Capabilities

bool GPUContextDX9Impl::isTextureFormatSupported(D3DFORMAT format) {
  // Asks whether the format can be a texture that is also a render target, which is stricter than
  // being readable by a shader. It needs the Direct3D object and display format that initialize
  // stores, and any result other than D3D_OK counts as unsupported.
  return direct3d_->CheckDeviceFormat(adapter_, D3DDEVTYPE_HAL, displayFormat_,
                                      D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format) == D3D_OK;
}

}  // namespace vireo
