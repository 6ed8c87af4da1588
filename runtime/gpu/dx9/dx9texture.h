// Textures of the Direct3D 9 back end.
//
// A DX9Texture pairs a float render-target texture in video memory (what
// pixel programs sample and draw into) with a plain surface of the same size
// and format in system memory (what the host reads and writes with
// LockRect). Its state says which side holds the newer contents, so that a
// copy between them is made only when it is needed: before the texture is
// sampled or drawn into (uploadIfNewer) and before the host reads it or
// writes part of it (downloadIfNewer).
//
// It also carries out the context's writeTexels and readTexels: one field of
// a stream moved between host memory and the texels of a domain, in the
// stream texture layout (direct storage puts element (y, x) at texel (x, y);
// address translation puts the element of linear index L at texel
// (L mod width, L div width)).
//
// Failed Direct3D calls after creation are fatal (vireo::reportFatal, source
// "dx9texture").
#ifndef VIREO_RUNTIME_GPU_DX9_DX9TEXTURE_H
#define VIREO_RUNTIME_GPU_DX9_DX9TEXTURE_H

#include <functional>

#include "platform/d3d9/d3d9.h"
#include "runtime/gpu/dx9/dx9comptr.h"
#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/gpulayout.h"

namespace vireo {

class GPUContextDX9;

// The render-target format that holds `components` (1 to 4) floats per
// texel; D3DFMT_UNKNOWN for 3, which has no float format of its own.
D3DFORMAT dx9FloatFormat(unsigned components);

class DX9Texture {
 public:
  // Which side holds contents the other lacks; 0 when they agree.
  enum State : unsigned { InStep = 0, TargetNewer = 1, SystemCopyNewer = 2 };

  // A width x height texture for `requestedComponents` (1 to 4) floats per
  // texel, in the first float format from that count upwards that the
  // context supports; null, after a message on standard error, when there
  // is none or the device cannot make the texture or its system surface.
  static DX9Texture* create(GPUContextDX9* context, unsigned width, unsigned height,
                            unsigned requestedComponents);
  // Logs "GPU - ~DX9Texture" at level 2 and releases the system surface,
  // the target surface, the texture and the device, in that order.
  ~DX9Texture();
  DX9Texture(const DX9Texture&) = delete;
  DX9Texture& operator=(const DX9Texture&) = delete;

  IDirect3DTexture9* getTextureObject() const { return texture_.get(); }
  IDirect3DSurface9* getTargetSurface() const { return targetSurface_.get(); }
  unsigned getWidth() const { return width_; }
  unsigned getHeight() const { return height_; }
  unsigned getRequestedComponents() const { return requestedComponents_; }
  // The chosen format's component count (at least the requested one).
  unsigned getComponents() const { return components_; }
  State getState() const { return state_; }
  D3DFORMAT getFormat() const { return format_; }
  // The system-memory side, for tests.
  IDirect3DSurface9* getSystemSurface() const { return systemSurface_.get(); }

  // System surface -> render target, if the system surface is newer.
  void uploadIfNewer();
  // Render target -> system surface, if the render target is newer.
  void downloadIfNewer();
  // A draw has written the render target.
  void markTargetNewer() { state_ = TargetNewer; }

  // Copy `count` host elements of one field, `stride` bytes apart and
  // row-major over the domain, into the domain's texels (write) or out of
  // them (read). The first requestedComponents floats of each texel belong
  // to the field; a write leaves the others alone. After a write the system
  // surface is newer. A domain with no elements moves nothing.
  void writeData(const float* src, unsigned stride, unsigned count, unsigned rank,
                 const int* domainMin, const int* domainMax, const unsigned* extents,
                 bool addressTranslated);
  void readData(float* dst, unsigned stride, unsigned count, unsigned rank, const int* domainMin,
                const int* domainMax, const unsigned* extents, bool addressTranslated);

 private:
  DX9Texture(GPUContextDX9* context, unsigned width, unsigned height, unsigned components);
  bool chooseFormat();
  bool makeSurfaces();
  // Locks the transfer rectangle of the system surface, hands its texels
  // to `move` and unlocks.
  void lockTexels(DWORD lockFlags, const TransferRect& rect,
                  const std::function<void(const TexelImage&)>& move);

  GPUContextDX9* context_;
  ComPtr<IDirect3DDevice9> device_;
  unsigned width_, height_;
  unsigned requestedComponents_;
  unsigned components_;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  // Released in reverse order: system surface, target surface, texture,
  // device.
  ComPtr<IDirect3DTexture9> texture_;
  ComPtr<IDirect3DSurface9> targetSurface_;
  ComPtr<IDirect3DSurface9> systemSurface_;
  State state_ = InStep;
};

// This back end's texture handles point at DX9Texture objects.
inline TextureHandle toTextureHandle(DX9Texture* texture) {
  return reinterpret_cast<TextureHandle>(texture);
}
inline DX9Texture* toDX9Texture(TextureHandle handle) {
  return reinterpret_cast<DX9Texture*>(handle);
}

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_DX9_DX9TEXTURE_H
