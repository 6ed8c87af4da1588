// Stream transfers of the OpenGL back end: uploads go straight into the
// texture with glTexSubImage2D; read-backs read the texture attached to a
// framebuffer object with glReadPixels, or, on the pbuffer path, draw it 1:1
// into the pbuffer with the copy program and read the pbuffer.
// Where the host layout and the texel layout differ, the data is repacked in
// a buffer of the transferred rectangle's size.
#include <cstdint>
#include <memory>
#include <new>

#include "runtime/check.h"
#include "runtime/gpu/gpulayout.h"
#include "runtime/gpu/ogl/oglcheckgl.h"
#include "runtime/gpu/ogl/oglcontext.h"
#include "runtime/gpu/ogl/oglfunc.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "oglstream";
constexpr char kImageAllocationFailed[] = "Unable to allocate the host image of a transfer";

// Whether a transfer of `count` elements over the domain stays inside the
// stream and its texture, so that every buffer below is addressed within
// its bounds.
bool transferFits(const OGLTexture& texture, unsigned count, const StreamDomain& domain) {
  const unsigned rank = domain.rank;
  if (rank < 1 || rank > 4 || (!domain.addressTranslated && rank > 2)) return false;
  if (!domainInsideExtents(rank, domain.domainMin, domain.domainMax, domain.extents)) return false;
  if (domainElementCount(rank, domain.domainMin, domain.domainMax) != count) return false;
  if (count == 0) return true;
  const TransferRect r = getTransferRect(texture.width, domain);
  return r.x1 <= texture.width && r.y1 <= texture.height;
}

// The texel image of the rectangle in a host buffer: w x h texels of
// channelCount floats, row by row.
TexelImage hostImage(const OGLTexture& texture, const TransferRect& r, float* image) {
  const std::size_t texelSize = texture.channelCount * sizeof(float);
  return {reinterpret_cast<char*>(image), (r.x1 - r.x0) * static_cast<std::int64_t>(texelSize),
          texelSize, &r};
}

// Which way a transfer moves its elements.
enum class TransferDirection { Upload, ReadBack };

// How a transfer's host elements meet the texels of its rectangle.
enum class TexelMove {
  Nothing,    // no element: no GL call
  Direct,     // the host data is the rectangle's texel image already
  Packed,     // through a buffer of the rectangle's texel image, the elements
              // packed in texel order
  ByElement,  // through that buffer, each element at its own texel by the
              // layout's walk: only part of a translated stream's covering
              // rows is moved (an upload reads the rectangle first)
};

// What both transfers work out before any GL call: the domain, the texel
// rectangle it covers (from (x0, y0), w x h texels, imageFloats floats as a
// texel image) and how its data moves.
struct TransferPlan {
  StreamDomain domain;
  TransferRect rect;
  unsigned x0, y0, w, h;
  std::size_t imageFloats;
  TexelMove move;
};

// The plan of moving `count` host elements `stride` bytes apart over the
// domain, in `direction`; a transfer that does not fit (transferFits) is
// refused: "Transfer domain outside the stream". Direct: an upload of
// directly stored elements, or a read-back, whose host data the texture
// takes as its texel image (canSetDirectly, canGetDirectly); else ByElement
// where a translated stream's domain is not the whole stream; else Packed.
TransferPlan planTransfer(const OGLTexture& texture, TransferDirection direction, unsigned stride,
                          unsigned count, const StreamDomain& domain) {
  VXR_CHECK(transferFits(texture, count, domain), "Transfer domain outside the stream");
  TransferPlan plan{domain, {}, 0, 0, 0, 0, 0, TexelMove::Nothing};
  if (count == 0) return plan;
  plan.rect = getTransferRect(texture.width, domain);
  plan.x0 = static_cast<unsigned>(plan.rect.x0);
  plan.y0 = static_cast<unsigned>(plan.rect.y0);
  plan.w = static_cast<unsigned>(plan.rect.x1 - plan.rect.x0);
  plan.h = static_cast<unsigned>(plan.rect.y1 - plan.rect.y0);
  plan.imageFloats = static_cast<std::size_t>(plan.w) * plan.h * texture.channelCount;
  const bool direct =
      direction == TransferDirection::Upload
          ? !domain.addressTranslated && texture.canSetDirectly(stride, plan.w, plan.h, count)
          : texture.canGetDirectly(stride, plan.w, plan.h, count);
  if (direct) {
    plan.move = TexelMove::Direct;
  } else if (domain.addressTranslated && !plan.rect.wholeStream) {
    plan.move = TexelMove::ByElement;
  } else {
    plan.move = TexelMove::Packed;
  }
  return plan;
}

// A host buffer of `floats` floats, zeros when `zeroed`; none is fatal.
std::unique_ptr<float[]> newImage(std::size_t floats, bool zeroed) {
  std::unique_ptr<float[]> image(zeroed ? new (std::nothrow) float[floats]()
                                        : new (std::nothrow) float[floats]);
  if (!image) VXR_FATAL(kImageAllocationFailed);
  return image;
}

}  // namespace

void OGLContext::drawTextureIntoPbuffer(OGLTexture* texture) {
  bindProgram(toOGLProgram(copyPixelShader()));
  selectUnit(0);
  bindToActiveUnit(texture->textureName);
  glViewport(0, 0, static_cast<GLsizei>(texture->width), static_cast<GLsizei>(texture->height));

  // Pbuffer pixel (x, y) samples texel (x, y); a side of one texel samples
  // its centre directly.
  const float w = static_cast<float>(texture->width);
  const float h = static_cast<float>(texture->height);
  const bool oneWide = texture->width == 1;
  const bool oneHigh = texture->height == 1;
  const float xs = oneWide ? 0.5f : 0.0f;
  const float xe = oneWide ? 0.5f : 2 * w;
  const float ys = oneHigh ? 0.5f : 0.0f;
  const float ye = oneHigh ? 0.5f : 2 * h;
  const GLfloat coordinates[3][4] = {{xs, ys, 0, 1}, {xe, ys, 0, 1}, {xs, ye, 0, 1}};
  static const GLfloat kPositions[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
  glBegin(GL_TRIANGLES);
  for (unsigned j = 0; j < 3; ++j) {
    glMultiTexCoord4fvARB(GL_TEXTURE0, coordinates[j]);
    glVertex2fv(kPositions[j]);
  }
  glEnd();
  glFinish();
  VXR_CHECK_GL();
}

void OGLContext::renderTextureToPbuffer(OGLTexture* texture) {
  if (directTargets) directTargets->bindOffscreen();
  copyPixelShader();
  // One output never needs a new GL context (every pbuffer context has at
  // least one), so the recorded pass state stays bound; the bindings are
  // only forgotten to keep their record true.
  if (window->fitPbuffer(texture->width, texture->height, 1, texture->componentCount)) {
    forgetGLBindings();
  }
  drawTextureIntoPbuffer(texture);
}

void OGLContext::readTextureRect(OGLTexture* texture, unsigned x0, unsigned y0, unsigned w,
                                 unsigned h, float* image) {
  if (directTargets) {
    const bool attached = directTargets->bindForRead(texture->textureName);
    VXR_CHECK_GL();
    if (attached) {
      glReadPixels(static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(w),
                   static_cast<GLsizei>(h), texture->pixelFormat, GL_FLOAT, image);
      VXR_CHECK_GL();
      return;
    }
    if (x0 == 0 && y0 == 0 && w == texture->width && h == texture->height) {
      bindToActiveUnit(texture->textureName);
      glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, texture->pixelFormat, GL_FLOAT, image);
      VXR_CHECK_GL();
      return;
    }
  }
  renderTextureToPbuffer(texture);
  VXR_CHECK_GL();
  glReadPixels(static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(w),
               static_cast<GLsizei>(h), texture->pixelFormat, GL_FLOAT, image);
  VXR_CHECK_GL();
}

void OGLContext::writeTexels(TextureHandle handle, const float* src, unsigned stride,
                             unsigned count, unsigned rank, const int* domainMin,
                             const int* domainMax, const unsigned* extents,
                             bool addressTranslated) {
  OGLTexture* texture = toOGLTexture(handle);
  const TransferPlan t = planTransfer(*texture, TransferDirection::Upload, stride, count,
                                      {rank, domainMin, domainMax, extents, addressTranslated});
  if (t.move == TexelMove::Nothing) return;

  bindToActiveUnit(texture->textureName);
  std::unique_ptr<float[]> image;
  if (t.move == TexelMove::ByElement) {
    // Only part of the covering rows is written: the rest keeps the
    // texture's present contents.
    image = newImage(t.imageFloats, false);
    readTextureRect(texture, t.x0, t.y0, t.w, t.h, image.get());
    writeElements(t.domain, texture->width, texture->componentCount,
                  reinterpret_cast<const char*>(src), stride,
                  hostImage(*texture, t.rect, image.get()));
    bindToActiveUnit(texture->textureName);  // the read-back bound it on unit 0, now active
  } else if (t.move == TexelMove::Packed) {
    // Spare channels, and the texels past the last element of a translated
    // stream, are uploaded as zeros rather than as whatever the buffer held.
    const bool spare = texture->channelCount > texture->componentCount ||
                       count < static_cast<std::size_t>(t.w) * t.h;
    image = newImage(t.imageFloats, spare);
    texture->packElements(src, stride, count, image.get());
  }
  glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, static_cast<GLint>(t.x0), static_cast<GLint>(t.y0),
                  static_cast<GLsizei>(t.w), static_cast<GLsizei>(t.h), texture->pixelFormat,
                  GL_FLOAT, image ? image.get() : src);
  VXR_CHECK_GL();
}

void OGLContext::readTexels(TextureHandle handle, float* dst, unsigned stride, unsigned count,
                            unsigned rank, const int* domainMin, const int* domainMax,
                            const unsigned* extents, bool addressTranslated) {
  OGLTexture* texture = toOGLTexture(handle);
  const TransferPlan t = planTransfer(*texture, TransferDirection::ReadBack, stride, count,
                                      {rank, domainMin, domainMax, extents, addressTranslated});
  if (t.move == TexelMove::Nothing) return;

  if (t.move == TexelMove::Direct) {
    readTextureRect(texture, t.x0, t.y0, t.w, t.h, dst);
    return;
  }
  const std::unique_ptr<float[]> image = newImage(t.imageFloats, false);
  readTextureRect(texture, t.x0, t.y0, t.w, t.h, image.get());
  if (t.move == TexelMove::ByElement) {
    readElements(t.domain, texture->width, texture->componentCount, reinterpret_cast<char*>(dst),
                 stride, hostImage(*texture, t.rect, image.get()));
  } else {
    texture->unpackElements(image.get(), stride, count, dst);
  }
}

}  // namespace vireo
