// Passes of the Direct3D 9 context: binding shaders, constants, samplers
// and render targets, and drawing the covering triangle.
#include <cstring>
#include <thread>

#include "runtime/gpu/dx9/dx9check.h"
#include "runtime/gpu/dx9/dx9runtime.h"
#include "runtime/gpu/dx9/dx9texture.h"
#include "runtime/log.h"

namespace vireo {
namespace {
// Fatal reports carry the back end's unit name.
constexpr char kSourceUnit[] = "dx9runtime";
}  // namespace

void GPUContextDX9Impl::openPassBatch() {
  VXR_CHECK_HRESULT(device_->BeginScene(), "BeginScene failed");
}

void GPUContextDX9Impl::closePassBatch() {
  VXR_CHECK_HRESULT(device_->EndScene(), "EndScene failed");
  for (TextureHandle& t : boundTextures_) t = nullptr;
  for (TextureHandle& t : boundOutputs_) t = nullptr;
}

void GPUContextDX9Impl::setPassConstant(PixelShaderHandle, unsigned index, const float4* value) {
  const float v[4] = {value->x, value->y, value->z, value->w};
  VXR_CHECK_HRESULT(device_->SetPixelShaderConstantF(index, v, 1),
                    "SetPixelShaderConstantF failed");
}

void GPUContextDX9Impl::setPassSampler(unsigned index, TextureHandle t) {
  if (index >= kDX9MaxSamplers) VXR_FATAL("Sampler index out of range");
  boundTextures_[index] = t;
  IDirect3DBaseTexture9* object = t != nullptr ? toDX9Texture(t)->getTextureObject() : nullptr;
  VXR_CHECK_HRESULT(device_->SetTexture(index, object), "SetTexture failed");
  const HRESULT clampedU = device_->SetSamplerState(index, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  VXR_CHECK_HRESULT(clampedU, "SetSamplerState failed");
  const HRESULT clampedV = device_->SetSamplerState(index, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  VXR_CHECK_HRESULT(clampedV, "SetSamplerState failed");
}

void GPUContextDX9Impl::setPassTarget(unsigned index, TextureHandle t) {
  if (index >= kDX9MaxOutputs) {
    VXR_FATAL("Render target index out of range");
  }
  boundOutputs_[index] = t;
  IDirect3DSurface9* surface = t != nullptr ? toDX9Texture(t)->getTargetSurface() : nullptr;
  VXR_CHECK_HRESULT(device_->SetRenderTarget(index, surface),
                    "SetRenderTarget failed");
}

void GPUContextDX9Impl::setPassPixelShader(PixelShaderHandle shader) {
  auto* const program = reinterpret_cast<IDirect3DPixelShader9*>(shader);
  VXR_CHECK_HRESULT(device_->SetPixelShader(program), "SetPixelShader failed");
}

void GPUContextDX9Impl::setPassVertexShader(VertexShaderHandle shader) {
  auto* const program = reinterpret_cast<IDirect3DVertexShader9*>(shader);
  VXR_CHECK_HRESULT(device_->SetVertexShader(program), "SetVertexShader failed");
}

void GPUContextDX9Impl::clearPassTarget(unsigned index) {
  VXR_CHECK_HRESULT(device_->SetRenderTarget(index, nullptr),
                    "SetRenderTarget failed");
}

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
  viewport.X = region->minX;
  viewport.Y = region->minY;
  viewport.Width = region->maxX - region->minX;
  viewport.Height = region->maxY - region->minY;
  viewport.MinZ = 0;
  viewport.MaxZ = 1;

  // Drawing into a texture replaces what its render target holds: a newer
  // system copy must be there first.
  for (TextureHandle t : boundOutputs_) {
    if (t != nullptr) toDX9Texture(t)->uploadIfNewer();
  }
  VXR_CHECK_HRESULT(device_->SetViewport(&viewport), "SetViewport failed");

  void* data = nullptr;
  VXR_CHECK_HRESULT(vertexBuffer_->Lock(0, 0, &data, D3DLOCK_DISCARD),
                    "VB::Lock failed");
  if (count > kDX9MaxInterpolants) {
    VXR_FATAL("Can't have more than 8 texture coordinate interpolators");
  }
  Log& log = Log::instance();
  const bool logVertices = log.enabled(4);
  for (unsigned j = 0; j < 3; ++j) {
    // Coordinate sets past `count` carry no value the shaders use.
    float vertex[kDX9VertexFloats] = {};
    const float4& position = region->vertices[j];
    vertex[0] = position.x;
    vertex[1] = position.y;
    vertex[2] = 0.5f;
    vertex[3] = 1;
    for (unsigned k = 0; k < count; ++k) {
      const float4& v = interpolants[k].vertices[j];
      float* coordinates = vertex + 4 * (k + 1);
      coordinates[0] = v.x;
      coordinates[1] = v.y;
      coordinates[2] = v.z;
      coordinates[3] = v.w;
    }
    std::memcpy(static_cast<char*>(data) + kDX9VertexStride * j, vertex, kDX9VertexStride);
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
  VXR_CHECK_HRESULT(vertexBuffer_->Unlock(), "VB::Unlock failed");

  VXR_CHECK_HRESULT(device_->SetVertexDeclaration(vertexDeclaration_.get()),
                    "SetVertexDeclaration failed");
  const HRESULT bound = device_->SetStreamSource(0, vertexBuffer_.get(), 0, kDX9VertexStride);
  VXR_CHECK_HRESULT(bound, "SetStreamSource failed");
  for (TextureHandle t : boundTextures_) {
    if (t != nullptr) toDX9Texture(t)->uploadIfNewer();
  }
  VXR_CHECK_HRESULT(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1),
                    "DrawPrimitive failed");
  for (TextureHandle t : boundOutputs_) {
    if (t != nullptr) toDX9Texture(t)->markTargetNewer();
  }
  // A driver may keep draws back and drop one that a later draw of the same
  // batch covers (llvmpipe does, under Wine's Direct3D 9): handed over at
  // once, every draw is done, as the passes' figures count it.
  issueEventQuery();
  pollEventQuery();
}

void* GPUContextDX9Impl::nativeTextureObject(TextureHandle t) {
  return t != nullptr ? toDX9Texture(t)->getTextureObject() : nullptr;
}

void GPUContextDX9Impl::refreshTexture(TextureHandle t) {
  if (t != nullptr) toDX9Texture(t)->uploadIfNewer();
}

void GPUContextDX9Impl::issueEventQuery() {
  if (!eventQuery_) {
    const HRESULT made = device_->CreateQuery(D3DQUERYTYPE_EVENT, eventQuery_.put());
    VXR_CHECK_HRESULT(made, "CreateQuery failed");
  }
  VXR_CHECK_HRESULT(eventQuery_->Issue(D3DISSUE_END),
                    "Issuing the event query failed");
}

bool GPUContextDX9Impl::pollEventQuery() {
  // D3DGETDATA_FLUSH hands the queued commands to the driver (polling
  // without it could wait for ever); a lost device answers
  // D3DERR_DEVICELOST rather than ever being done.
  const HRESULT result = eventQuery_->GetData(nullptr, 0, D3DGETDATA_FLUSH);
  if (result == D3DERR_DEVICELOST) {
    VXR_FATAL("Device lost while waiting for the GPU to finish");
  }
  VXR_CHECK_HRESULT(result, "Waiting for the GPU to finish failed");
  return result == S_OK;
}

// Direct3D 9 returns from a draw before the device has run it (Wine hands
// draws to a thread of its own, hardware drivers queue them); an event query
// issued after the draws is signalled once the device has done them all.
void GPUContextDX9Impl::finish() {
  issueEventQuery();
  while (!pollEventQuery()) std::this_thread::yield();
}

}  // namespace vireo
