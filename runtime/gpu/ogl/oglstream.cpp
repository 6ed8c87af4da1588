// Stream transfers of the OpenGL back end: uploads go straight into the
// texture with glTexSubImage2D; read-backs draw the texture 1:1 into the
// pbuffer with the copy program and read the pbuffer with glReadPixels.
// Where the host layout and the texel layout differ, the data is repacked in
// a buffer of the transferred rectangle's size.
#include <cstdint>
#include <memory>
#include <new>

#include "runtime/check.h"
#include "runtime/gpu/ogl/oglcheckgl.h"
#include "runtime/gpu/ogl/oglcontext.h"
#include "runtime/gpu/ogl/oglfunc.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "oglstream";
constexpr char kImageAllocationFailed[] = "Unable to allocate the host image of a transfer";

// Calls visit(first, n) for each run of n elements of the domain that are
// consecutive in linear order (one run per row of the fastest dimension), in
// the domain's row-major order. first is the run's linear index over the
// whole stream.
template <typename Visit>
void forEachRun(unsigned rank, const int* domainMin, const int* domainMax, const unsigned* extents,
                Visit visit) {
  std::uint64_t stride[4];
  stride[rank - 1] = 1;
  for (unsigned i = rank - 1; i > 0; --i) stride[i - 1] = stride[i] * extents[i];
  for (unsigned i = 0; i < rank; ++i) {
    if (domainMin[i] >= domainMax[i]) return;
  }
  const unsigned inner = rank - 1;
  const unsigned runLength = static_cast<unsigned>(domainMax[inner] - domainMin[inner]);
  int index[4] = {};
  for (unsigned i = 0; i < rank; ++i) index[i] = domainMin[i];
  for (;;) {
    std::uint64_t first = static_cast<std::uint64_t>(domainMin[inner]);
    for (unsigned i = 0; i < inner; ++i) first += static_cast<std::uint64_t>(index[i]) * stride[i];
    visit(first, runLength);
    int d = static_cast<int>(inner) - 1;
    for (; d >= 0; --d) {
      if (++index[d] < domainMax[d]) break;
      index[d] = domainMin[d];
    }
    if (d < 0) return;
  }
}

std::uint64_t domainElementCount(unsigned rank, const int* domainMin, const int* domainMax) {
  std::uint64_t n = 1;
  for (unsigned i = 0; i < rank; ++i) n *= static_cast<std::uint64_t>(domainMax[i] - domainMin[i]);
  return n;
}

// Whether a transfer of `count` elements over the domain stays inside the
// stream and its texture, so that every buffer below is addressed within
// its bounds.
bool transferFits(const OGLTexture& texture, unsigned count, unsigned rank, const int* domainMin,
                  const int* domainMax, const unsigned* extents, bool addressTranslated) {
  if (rank < 1 || rank > 4 || (!addressTranslated && rank > 2)) return false;
  if (!domainInsideExtents(rank, domainMin, domainMax, extents)) return false;
  if (domainElementCount(rank, domainMin, domainMax) != count) return false;
  if (count == 0) return true;
  const TransferRect r =
      getTransferRect(texture.width, rank, domainMin, domainMax, extents, addressTranslated);
  return r.x1 <= texture.width && r.y1 <= texture.height;
}

}  // namespace

bool domainInsideExtents(unsigned rank, const int* domainMin, const int* domainMax,
                         const unsigned* extents) {
  for (unsigned i = 0; i < rank; ++i) {
    if (domainMin[i] < 0 || domainMin[i] > domainMax[i] ||
        static_cast<std::int64_t>(domainMax[i]) > static_cast<std::int64_t>(extents[i])) {
      return false;
    }
  }
  return true;
}

TransferRect getTransferRect(unsigned textureWidth, unsigned rank, const int* domainMin,
                             const int* domainMax, const unsigned* extents,
                             bool addressTranslated) {
  // Dimension k counted from the fastest.
  auto lo = [&](unsigned k) { return static_cast<std::int64_t>(domainMin[rank - 1 - k]); };
  auto hi = [&](unsigned k) { return static_cast<std::int64_t>(domainMax[rank - 1 - k]); };
  TransferRect r{};
  r.wholeStream = true;
  for (unsigned k = 0; k < rank; ++k) {
    if (hi(k) - lo(k) != static_cast<std::int64_t>(extents[rank - 1 - k])) r.wholeStream = false;
  }

  if (!addressTranslated) {
    r.x0 = static_cast<unsigned>(lo(0));
    r.x1 = static_cast<unsigned>(hi(0));
    r.y0 = rank > 1 ? static_cast<unsigned>(lo(1)) : 0;
    r.y1 = rank > 1 ? static_cast<unsigned>(hi(1)) : 1;
    return r;
  }

  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t m = 1;
  for (unsigned k = 0; k < rank; ++k) {
    first += lo(k) * m;
    last += (hi(k) - 1) * m;
    m *= extents[rank - 1 - k];
  }
  const std::int64_t w = textureWidth;
  std::int64_t x0 = first % w;
  const std::int64_t y0 = first / w;
  std::int64_t xl = last % w;
  const std::int64_t yl = last / w;
  if (y0 != yl) {
    x0 = 0;
    xl = w - 1;
  }
  r.x0 = static_cast<unsigned>(x0);
  r.y0 = static_cast<unsigned>(y0);
  r.x1 = static_cast<unsigned>(xl + 1);
  r.y1 = static_cast<unsigned>(yl + 1);
  return r;
}

void scatterElements(const TexelPacking& packing, const float* src, unsigned stride, unsigned rank,
                     const int* domainMin, const int* domainMax, const unsigned* extents,
                     std::uint64_t firstTexel, float* image) {
  const char* host = reinterpret_cast<const char*>(src);
  forEachRun(rank, domainMin, domainMax, extents, [&](std::uint64_t first, unsigned n) {
    packElements(packing, reinterpret_cast<const float*>(host), stride, n,
                 image + (first - firstTexel) * packing.channelCount);
    host += static_cast<std::size_t>(n) * stride;
  });
}

void gatherElements(const TexelPacking& packing, float* dst, unsigned stride, unsigned rank,
                    const int* domainMin, const int* domainMax, const unsigned* extents,
                    std::uint64_t firstTexel, const float* image) {
  char* host = reinterpret_cast<char*>(dst);
  forEachRun(rank, domainMin, domainMax, extents, [&](std::uint64_t first, unsigned n) {
    unpackElements(packing, image + (first - firstTexel) * packing.channelCount, stride, n,
                   reinterpret_cast<float*>(host));
    host += static_cast<std::size_t>(n) * stride;
  });
}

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
  checkGLError(__LINE__, kSourceUnit);
}

void OGLContext::renderTextureToPbuffer(OGLTexture* texture) {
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
  renderTextureToPbuffer(texture);
  checkGLError(__LINE__, kSourceUnit);
  glReadPixels(static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(w),
               static_cast<GLsizei>(h), texture->pixelFormat, GL_FLOAT, image);
  checkGLError(__LINE__, kSourceUnit);
}

void OGLContext::writeTexels(TextureHandle handle, const float* src, unsigned stride,
                             unsigned count, unsigned rank, const int* domainMin,
                             const int* domainMax, const unsigned* extents,
                             bool addressTranslated) {
  OGLTexture* texture = toOGLTexture(handle);
  VXR_CHECK(transferFits(*texture, count, rank, domainMin, domainMax, extents, addressTranslated),
            "Transfer domain outside the stream");
  if (count == 0) return;
  const TransferRect r =
      getTransferRect(texture->width, rank, domainMin, domainMax, extents, addressTranslated);
  const unsigned w = r.x1 - r.x0;
  const unsigned h = r.y1 - r.y0;

  bindToActiveUnit(texture->textureName);
  if (!addressTranslated && texture->canSetDirectly(stride, w, h, count)) {
    glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, static_cast<GLint>(r.x0), static_cast<GLint>(r.y0),
                    static_cast<GLsizei>(w), static_cast<GLsizei>(h), texture->pixelFormat,
                    GL_FLOAT, src);
    checkGLError(__LINE__, kSourceUnit);
    return;
  }

  const std::size_t texels = static_cast<std::size_t>(w) * h;
  const std::size_t floats = texels * texture->channelCount;
  std::unique_ptr<float[]> image;
  if (addressTranslated && !r.wholeStream) {
    // Only part of the covering rows is written: the rest keeps the
    // texture's present contents.
    image.reset(new (std::nothrow) float[floats]);
    if (!image) reportFatal(kSourceUnit, __LINE__, kImageAllocationFailed);
    readTextureRect(texture, r.x0, r.y0, w, h, image.get());
    scatterElements(texture->packing(), src, stride, rank, domainMin, domainMax, extents,
                    static_cast<std::uint64_t>(r.y0) * texture->width + r.x0, image.get());
    bindToActiveUnit(texture->textureName);  // the read-back bound it on unit 0, now active
  } else {
    // Spare channels, and the texels past the last element of a translated
    // stream, are uploaded as zeros rather than as whatever the buffer held.
    const bool spare = texture->channelCount > texture->componentCount || count < texels;
    image.reset(spare ? new (std::nothrow) float[floats]() : new (std::nothrow) float[floats]);
    if (!image) reportFatal(kSourceUnit, __LINE__, kImageAllocationFailed);
    texture->packElements(src, stride, count, image.get());
  }
  glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, static_cast<GLint>(r.x0), static_cast<GLint>(r.y0),
                  static_cast<GLsizei>(w), static_cast<GLsizei>(h), texture->pixelFormat, GL_FLOAT,
                  image.get());
  checkGLError(__LINE__, kSourceUnit);
}

void OGLContext::readTexels(TextureHandle handle, float* dst, unsigned stride, unsigned count,
                            unsigned rank, const int* domainMin, const int* domainMax,
                            const unsigned* extents, bool addressTranslated) {
  OGLTexture* texture = toOGLTexture(handle);
  VXR_CHECK(transferFits(*texture, count, rank, domainMin, domainMax, extents, addressTranslated),
            "Transfer domain outside the stream");
  if (count == 0) return;
  const TransferRect r =
      getTransferRect(texture->width, rank, domainMin, domainMax, extents, addressTranslated);
  const unsigned w = r.x1 - r.x0;
  const unsigned h = r.y1 - r.y0;

  if (texture->canGetDirectly(stride, w, h, count)) {
    readTextureRect(texture, r.x0, r.y0, w, h, dst);
    return;
  }
  std::unique_ptr<float[]> image(
      new (std::nothrow) float[static_cast<std::size_t>(w) * h * texture->channelCount]);
  if (!image) reportFatal(kSourceUnit, __LINE__, kImageAllocationFailed);
  readTextureRect(texture, r.x0, r.y0, w, h, image.get());
  if (addressTranslated && !r.wholeStream) {
    // The image holds the covering rows from the rectangle's first texel on.
    gatherElements(texture->packing(), dst, stride, rank, domainMin, domainMax, extents,
                   static_cast<std::uint64_t>(r.y0) * texture->width + r.x0, image.get());
  } else {
    texture->unpackElements(image.get(), stride, count, dst);
  }
}

}  // namespace vireo
