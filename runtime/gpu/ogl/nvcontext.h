// The two flavours of the OpenGL context: NVIDIA (float pbuffers of
// WGL_NV_float_buffer, GL_FLOAT_*_NV textures, "arb", "fp30" and "fp40"
// programs) and ATI (WGL_ATI_pixel_format_float pbuffers, GL_*_FLOAT32_ATI
// textures, "arb" programs only).
#ifndef VIREO_RUNTIME_GPU_OGL_NVCONTEXT_H
#define VIREO_RUNTIME_GPU_OGL_NVCONTEXT_H

#include "runtime/gpu/ogl/oglcontext.h"

namespace vireo {

class NVContext : public OGLContext {
 public:
  // An initialised context: its window and first pbuffer made with the
  // NVIDIA pixel-format and pbuffer attribute lists, its pbuffer context
  // current, fp40 support taken from "GL_NV_fragment_program2". Null only
  // when the object cannot be allocated; GL failures are fatal.
  static NVContext* create();

  // Not initialised; create() is the way to a working context.
  NVContext() = default;

  // "arb" 1, "fp30" 3, "fp40" 4 where supported; anything else -1 (exact,
  // case-sensitive names).
  int rankTargetName(const char* targetName) override;
  // A new NVTexture.
  TextureHandle makeTexture(unsigned width, unsigned height, TextureFormat format) override;

 protected:
  bool supportsFp40 = false;
};

class ATIContext : public OGLContext {
 public:
  // An initialised context made with the ATI pixel-format attribute lists
  // (no float or pbuffer lists), its texture tables taken from
  // "GL_ARB_texture_rg" (atiTextureTables). Null only when the object cannot
  // be allocated.
  static ATIContext* create();

  // Not initialised; create() is the way to a working context.
  ATIContext() = default;

  // "arb" 1; anything else -1.
  int rankTargetName(const char* targetName) override;
  // A new ATITexture with the context's texture tables.
  TextureHandle makeTexture(unsigned width, unsigned height, TextureFormat format) override;

  const VendorTextureTables& textureTables() const { return *textureTables_; }

 protected:
  const VendorTextureTables* textureTables_ = &kATITextureTables;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_OGL_NVCONTEXT_H
