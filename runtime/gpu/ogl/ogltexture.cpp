/*
 * Turns a field's format, the component count less one, into a GL texture and the float layout of
 * its transfers. The caller picks a vendor table, texelPacking reduces it to a pair of component
 * and channel counts, and the constructor stores that pair. The direct-transfer tests and the pack
 * and unpack copies read the stored pair, so they match the texture that was allocated.
 */
#include "runtime/gpu/ogl/ogltexture.h"

#include "runtime/gpu/gpulayout.h"
#include "runtime/gpu/ogl/oglcheckgl.h"
#include "runtime/gpu/ogl/oglfunc.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "ogltexture";
}  // namespace

const VendorTextureTables kATITextureTables = {
    {GL_LUMINANCE_FLOAT32_ATI, GL_RGBA_FLOAT32_ATI, GL_RGB_FLOAT32_ATI, GL_RGBA_FLOAT32_ATI},
    {GL_RED, GL_RGBA, GL_RGB, GL_RGBA},
    {1, 4, 3, 4},
};

const VendorTextureTables kATIRedTextureTables = {
    {GL_R32F, GL_RGBA_FLOAT32_ATI, GL_RGB_FLOAT32_ATI, GL_RGBA_FLOAT32_ATI},
    {GL_RED, GL_RGBA, GL_RGB, GL_RGBA},
    {1, 4, 3, 4},
};

const VendorTextureTables& atiTextureTables(bool textureRG) {
  return textureRG ? kATIRedTextureTables : kATITextureTables;
}

// Two- and three-component fields both occupy four channels here, so a 10 x 10 two-component
// texture takes 1600 bytes, not 800.
const VendorTextureTables kNVTextureTables = {
    {GL_FLOAT_R32_NV, GL_FLOAT_RGBA32_NV, GL_FLOAT_RGBA32_NV, GL_FLOAT_RGBA32_NV},
    {GL_RED, GL_RGBA, GL_RGBA, GL_RGBA},
    {1, 4, 4, 4},
};

TexelPacking texelPacking(TextureFormat format, const VendorTextureTables& tables) {
  // This check has to come before any table is indexed by the format; the constructor relies on it
  // by calling texelPacking first.
  if (format > Float4) VXR_FATAL("Unkown Texture Format");
  return {format + 1u, tables.channels[format]};
}

bool isTexelImage(const TexelPacking& packing, unsigned stride, unsigned width, unsigned height,
                  unsigned count) {
  // A three-component field in three channels passes for 8 x 4 with stride 12 and count 32; with
  // four channels it fails whatever the stride. The 64-bit product keeps a large rectangle from
  // wrapping round to a small count.
  return packing.channelCount == packing.componentCount &&
         stride == packing.channelCount * sizeof(float) &&
         static_cast<std::uint64_t>(count) == static_cast<std::uint64_t>(width) * height;
}

void packElements(const TexelPacking& packing, const float* src, unsigned srcStride, unsigned count,
                  float* dst) {
  if (packing.componentCount < 1 || packing.componentCount > 4)
    VXR_FATAL("Unkown Texture Format");
  // Both strides are in bytes, so three components in four channels advance dst by 16.
  copyElements(packing.componentCount, reinterpret_cast<const char*>(src), srcStride,
               reinterpret_cast<char*>(dst), packing.channelCount * sizeof(float), count);
}

void unpackElements(const TexelPacking& packing, const float* src, unsigned dstStride,
                    unsigned count, float* dst) {
  if (packing.componentCount < 1 || packing.componentCount > 4)
    VXR_FATAL("Unknown Texture Format");
  copyElements(packing.componentCount, reinterpret_cast<const char*>(src),
               packing.channelCount * sizeof(float), reinterpret_cast<char*>(dst), dstStride,
               count);
}

OGLTexture::OGLTexture(unsigned width_, unsigned height_, TextureFormat format_,
                       const VendorTextureTables& tables)
    : width(width_), height(height_), format(format_) {
  const TexelPacking p = texelPacking(format, tables);
  componentCount = p.componentCount;
  channelCount = p.channelCount;
  pixelFormat = tables.pixelFormat[format];
  // The cast comes first so that the whole product is computed in 64 bits. A 100 x 50 field with
  // four channels gives 80000.
  byteSize = static_cast<std::uint64_t>(width) * height * channelCount * sizeof(float);

  glGenTextures(1, textureName.put());
  glActiveTextureARB(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, textureName);
  VXR_CHECK_GL();

  // The null pointer allocates storage without filling it, so the texels are undefined until
  // something is uploaded or drawn.
  glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, tables.internalFormat[format],
               static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, pixelFormat, GL_FLOAT,
               nullptr);
  VXR_CHECK_GL();

  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP);
  // Nearest filtering returns stored floats exactly instead of blending neighbouring elements.
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  VXR_CHECK_GL();
}

OGLTexture::~OGLTexture() {
  textureName.reset();  // deleted before its error is checked
  VXR_CHECK_GL();
}

bool OGLTexture::canSetDirectly(unsigned stride, unsigned w, unsigned h, unsigned count) const {
  return isTexelImage(packing(), stride, w, h, count);
}

bool OGLTexture::canGetDirectly(unsigned stride, unsigned w, unsigned h, unsigned count) const {
  return isTexelImage(packing(), stride, w, h, count);
}

void OGLTexture::packElements(const float* src, unsigned srcStride, unsigned count,
                              float* dst) const {
  // The qualifier is needed because the member of the same name hides the free function.
  vireo::packElements(packing(), src, srcStride, count, dst);
}

void OGLTexture::unpackElements(const float* src, unsigned dstStride, unsigned count,
                                float* dst) const {
  vireo::unpackElements(packing(), src, dstStride, count, dst);
}

}  // namespace vireo
