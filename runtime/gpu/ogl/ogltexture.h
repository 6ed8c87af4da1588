// Textures of the OpenGL back end and the texel layout of stream transfers.
//
// Every stream field lives in one float rectangle texture
// (GL_TEXTURE_RECTANGLE_ARB) whose texel grid is the stream texture layout:
// direct storage puts element (y, x) at texel (x, y), address translation
// puts the element of linear index L at texel (L mod width, L div width).
// A texel holds the field's components in order x, y, z, w, in as many
// float channels as the vendor's format for that component count has; the
// spare channels are never read back into host memory.
//
// A texel image is a buffer of texels row by row from texel (0, 0),
// channelCount floats each: what glTexSubImage2D and glReadPixels exchange
// with the texture's pixel format. The packing functions here are pure;
// only constructing and destroying an OGLTexture touches GL.
#ifndef VIREO_RUNTIME_GPU_OGL_OGLTEXTURE_H
#define VIREO_RUNTIME_GPU_OGL_OGLTEXTURE_H

#include <cstdint>

#include "platform/gl/glapi.h"
#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/ogl/oglnames.h"

namespace vireo {

// A vendor's texture formats by component count - 1.
struct VendorTextureTables {
  GLint internalFormat[4];
  GLenum pixelFormat[4];
  unsigned channels[4];
};

// ATI: one-component fields in GL_LUMINANCE_FLOAT32_ATI textures (uploaded
// and read as GL_RED), two and four in GL_RGBA_FLOAT32_ATI, three in
// GL_RGB_FLOAT32_ATI: channels 1, 4, 3, 4.
extern const VendorTextureTables kATITextureTables;
// The ATI tables with one-component fields in GL_R32F instead (uploaded and
// read as GL_RED, one channel), for drivers with GL_ARB_texture_rg. A
// one-channel red texture matches the pbuffer's one-component colour buffer,
// so the pbuffer path's copy after each draw moves floats without a format
// conversion; on Mesa that copy into a luminance texture is several times
// slower. Sampling
// gives (r, 0, 0, 1) where luminance gives (l, l, l, 1): every kernel text
// reads a one-component field's .x only, so results are the same.
extern const VendorTextureTables kATIRedTextureTables;
// kATIRedTextureTables when `textureRG` (the driver lists
// GL_ARB_texture_rg), else kATITextureTables.
const VendorTextureTables& atiTextureTables(bool textureRG);
// NVIDIA: one-component fields in GL_FLOAT_R32_NV, every other in
// GL_FLOAT_RGBA32_NV: channels 1, 4, 4, 4.
extern const VendorTextureTables kNVTextureTables;

// How one field's elements sit in texels: componentCount floats of each
// element in the first channels of a texel of channelCount floats.
struct TexelPacking {
  unsigned componentCount;  // 1 to 4
  unsigned channelCount;
};

// The packing of `format` (0 to 3) under `tables`. Any other format is the
// fatal report "Unkown Texture Format" (source ogltexture).
TexelPacking texelPacking(TextureFormat format, const VendorTextureTables& tables);

// Whether host data of `count` elements `stride` bytes apart is already the
// texel image of a width x height rectangle: stride = channelCount x 4,
// count = width x height, and every channel is a component. A texel with
// spare channels is never moved directly: its transfer would read or write
// channelCount floats per element where the host element's field has fewer,
// touching the next field's data and, at the last element, memory past the
// caller's buffer.
bool isTexelImage(const TexelPacking& packing, unsigned stride, unsigned width, unsigned height,
                  unsigned count);

// Copies componentCount floats of each of `count` elements from src (advancing
// srcStride bytes) to dst (advancing channelCount floats). A componentCount
// outside 1 to 4 is the fatal report "Unkown Texture Format".
void packElements(const TexelPacking& packing, const float* src, unsigned srcStride, unsigned count,
                  float* dst);
// The reverse: src advances channelCount floats, dst advances dstStride
// bytes. A componentCount outside 1 to 4: "Unknown Texture Format".
void unpackElements(const TexelPacking& packing, const float* src, unsigned dstStride,
                    unsigned count, float* dst);

// A stream field's texture. Constructing one makes the GL texture (unit 0 is
// selected and the new texture left bound there); destroying it deletes the
// texture. Both need the back end's GL context current. Errors are fatal
// (source ogltexture).
class OGLTexture {
 public:
  // A width x height texture for `format` under the vendor's tables. A
  // format outside 0 to 3 is the fatal report "Unkown Texture Format".
  OGLTexture(unsigned width, unsigned height, TextureFormat format,
             const VendorTextureTables& tables);
  virtual ~OGLTexture();
  OGLTexture(const OGLTexture&) = delete;
  OGLTexture& operator=(const OGLTexture&) = delete;

  // Whether `count` host elements `stride` bytes apart are already the texel
  // image of a width x height rectangle of this texture (isTexelImage), for
  // upload and for read-back respectively.
  virtual bool canSetDirectly(unsigned stride, unsigned width, unsigned height,
                              unsigned count) const;
  virtual bool canGetDirectly(unsigned stride, unsigned width, unsigned height,
                              unsigned count) const;
  // packElements / unpackElements with this texture's packing.
  virtual void packElements(const float* src, unsigned srcStride, unsigned count, float* dst) const;
  virtual void unpackElements(const float* src, unsigned dstStride, unsigned count,
                              float* dst) const;

  TexelPacking packing() const { return {componentCount, channelCount}; }

  unsigned width, height;  // texels
  // Bytes of the whole texel image: width x height x channelCount x 4.
  std::uint64_t byteSize;
  unsigned componentCount;  // format + 1
  unsigned channelCount;
  TextureFormat format;
  OwnedTextureName textureName;
  GLenum pixelFormat;  // of uploads and read-backs
};

class NVTexture : public OGLTexture {
 public:
  NVTexture(unsigned width, unsigned height, TextureFormat format)
      : OGLTexture(width, height, format, kNVTextureTables) {}
};

class ATITexture : public OGLTexture {
 public:
  // `tables`: kATITextureTables or kATIRedTextureTables (atiTextureTables).
  ATITexture(unsigned width, unsigned height, TextureFormat format,
             const VendorTextureTables& tables = kATITextureTables)
      : OGLTexture(width, height, format, tables) {}
};

// This back end's texture handles point at OGLTexture objects.
inline TextureHandle toTextureHandle(OGLTexture* texture) {
  return reinterpret_cast<TextureHandle>(texture);
}
inline OGLTexture* toOGLTexture(TextureHandle handle) {
  return reinterpret_cast<OGLTexture*>(handle);
}

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_OGL_OGLTEXTURE_H
