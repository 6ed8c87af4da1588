/*
 * Stands in for a GPU by turning each request into text, simple arithmetic and host memory copies.
 * A handle is the address of an object the context owns, so names, texels and identities are read
 * straight back through it. The setPass calls build up a current binding state that outlasts a
 * draw, and drawCoveringTriangle copies that state into its record, so bindings have to be set
 * before the draw meant to use them. Texel writes and reads share one routine, which maps stream
 * elements to texels the same way in both directions.
 */
#include "tests/gpu/recordingcontext.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

// %g keeps six significant digits: 0.5 prints as "0.5" and 2048 as "2048", but 1234567 becomes
// "1.23457e+06", so nearby large values can print alike.
std::string num(float v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
  return buffer;
}

std::string flag(bool b) { return b ? "true" : "false"; }

// "[a, b]-[c, d]" over the first `rank` entries.
std::string domainText(unsigned rank, const int* domainMin, const int* domainMax) {
  // Bounds stay in the caller's order, slowest dimension first: minima {1, 0} and maxima {3, 6}
  // give "[1, 0]-[3, 6]".
  std::ostringstream out;
  out << "[";
  for (unsigned i = 0; i < rank; ++i) out << (i ? ", " : "") << domainMin[i];
  out << "]-[";
  for (unsigned i = 0; i < rank; ++i) out << (i ? ", " : "") << domainMax[i];
  out << "]";
  return out.str();
}

// Builds a right triangle with legs twice the rectangle's sides, so that it covers the whole
// rectangle. For 0, 0, 4, 4 the vertices are (0, 0), (8, 0) and (0, 8), and the far corner (4, 4)
// lies exactly on the long edge.
vireo::GPURegion regionOver(unsigned minX, unsigned minY, unsigned maxX, unsigned maxY) {
  vireo::GPURegion r;
  // Converting before subtracting keeps a reversed range negative; unsigned subtraction would wrap
  // to a huge extent.
  const float w = static_cast<float>(maxX) - static_cast<float>(minX);
  const float h = static_cast<float>(maxY) - static_cast<float>(minY);
  const float x = static_cast<float>(minX), y = static_cast<float>(minY);
  r.vertices[0] = vireo::float4(x, y, 0, 1);
  r.vertices[1] = vireo::float4(x + 2 * w, y, 0, 1);
  r.vertices[2] = vireo::float4(x, y + 2 * h, 0, 1);
  r.minX = minX;
  r.minY = minY;
  r.maxX = maxX;
  r.maxY = maxY;
  return r;
}

}  // namespace

std::string format(const vireo::float4& v) {
  return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ", " + num(v.w) + ")";
}

std::string format(const vireo::GPUInterpolant& i) {
  return "I[" + format(i.vertices[0]) + ", " + format(i.vertices[1]) + ", " +
         format(i.vertices[2]) + "]";
}

// Prints the bounds without the vertices, so regions that differ only in their triangle look the
// same in calls. The draw records hold the full region.
std::string format(const vireo::GPURegion& r) {
  return "R[" + std::to_string(r.minX) + ", " + std::to_string(r.minY) + ", " +
         std::to_string(r.maxX) + ", " + std::to_string(r.maxY) + "]";
}

// Vertices 1 and 2 overshoot the end so that its value falls halfway along each leg, where
// regionOver puts the rectangle's edge. With s.x = 1 and e.x = 3, vertex 1 gets 5, and halfway
// between 1 and 5 is 3. Only x and y vary; z and w come from s, and those of e are ignored.
vireo::GPUInterpolant interpolantFrom(const vireo::float4& s, const vireo::float4& e) {
  vireo::GPUInterpolant i;
  i.vertices[0] = s;
  i.vertices[1] = vireo::float4(2 * e.x - s.x, s.y, s.z, s.w);
  i.vertices[2] = vireo::float4(s.x, 2 * e.y - s.y, s.z, s.w);
  return i;
}

RecordingContext::RecordingContext() = default;
RecordingContext::~RecordingContext() = default;

// The handle is the Texture's own address, so it must be non-null and come from makeTexture of a
// context that is still alive.
RecordingContext::Texture& RecordingContext::texture(vireo::TextureHandle handle) {
  return *reinterpret_cast<Texture*>(handle);
}

std::string RecordingContext::name(vireo::TextureHandle handle) const {
  if (handle == nullptr) return "null";
  return "T" + std::to_string(reinterpret_cast<const Texture*>(handle)->id);
}

std::string RecordingContext::name(vireo::PixelShaderHandle handle) const {
  if (handle == nullptr) return "null";
  // This test has to come before the number is read: copyPixel_ holds 0, so the copy program would
  // otherwise be named "P0".
  if (reinterpret_cast<const int*>(handle) == &copyPixel_) return "Pcopy";
  return "P" + std::to_string(*reinterpret_cast<const int*>(handle));
}

int RecordingContext::liveTextures() const {
  // Destroyed textures stay in textures_, so the count goes by their flags and not by the vector's
  // size.
  int live = 0;
  for (const auto& t : textures_) live += t->destroyed ? 0 : 1;
  return live;
}

std::vector<std::string> RecordingContext::callsStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// Empties only the three logs. Constants, compiled texts, textures and current bindings survive,
// so numbering carries on and a later draw still records samplers and targets set before the
// clear.
void RecordingContext::clearRecords() {
  calls.clear();
  texelCalls.clear();
  draws.clear();
}

int RecordingContext::rankTargetName(const char* targetName) {
  calls.push_back(std::string("rankTargetName(") + targetName + ")");
  const auto it = ranks.find(targetName);
  return it == ranks.end() ? -1 : it->second;
}

bool RecordingContext::acceptsTextureExtent(unsigned extent) {
  calls.push_back("acceptsTextureExtent(" + std::to_string(extent) + ")");
  return extent <= extentLimit;
}

// Adds nothing to calls, so a test comparing the call list need not account for how often the
// limit is queried.
unsigned RecordingContext::maxOutputsPerPass() { return maxOutputs; }

vireo::float4 RecordingContext::getTextureShapeConstant(vireo::TextureHandle texture) {
  calls.push_back("getTextureShapeConstant(" + name(texture) + ")");
  return vireo::float4(1, 1, 0, 0);
}

vireo::float4 RecordingContext::getGatherConstant(unsigned rank, const int* domainMin,
                                                  const int* domainMax, const unsigned*) {
  calls.push_back("getGatherConstant(rank " + std::to_string(rank) + ", " +
                  domainText(rank, domainMin, domainMax) + ")");
  // The offset is the domain's minimum moved by half a texel to the texel's centre. Rank 1
  // starting at 3 gives (1, 1, 3.5, 0). For rank 2 the order swaps, since the last dimension runs
  // along x: minima {2, 5} give (1, 1, 5.5, 2.5).
  if (rank == 1) return vireo::float4(1, 1, domainMin[0] + 0.5f, 0);
  return vireo::float4(1, 1, domainMin[1] + 0.5f, domainMin[0] + 0.5f);
}

void RecordingContext::getIteratorInterpolant1D(const vireo::float4* start,
                                                const vireo::float4* end, unsigned count,
                                                vireo::GPUInterpolant* out) {
  calls.push_back("getIteratorInterpolant1D(" + format(*start) + ", " + format(*end) + ", " +
                  std::to_string(count) + ")");
  // Along x only: every component runs from start to end across the width.
  const vireo::float4& s = *start;
  const vireo::float4& e = *end;
  out->vertices[0] = s;
  out->vertices[1] =
      vireo::float4(2 * e.x - s.x, 2 * e.y - s.y, 2 * e.z - s.z, 2 * e.w - s.w);
  // Repeating the start at the lower vertex keeps the value constant down the height. A start x of
  // 0 and an end x of 4 give 0, 8 and 0 at the three vertices.
  out->vertices[2] = s;
}

// Width and height only reach the record; the result depends on start and end alone, with z fixed
// at 0 and w at 1.
void RecordingContext::getIteratorInterpolant2D(const vireo::float2* start,
                                                const vireo::float2* end, unsigned width,
                                                unsigned height, vireo::GPUInterpolant* out) {
  calls.push_back("getIteratorInterpolant2D((" + num(start->x) + ", " + num(start->y) + "), (" +
                  num(end->x) + ", " + num(end->y) + "), " + std::to_string(width) + "x" +
                  std::to_string(height) + ")");
  *out = interpolantFrom(vireo::float4(start->x, start->y, 0, 1),
                         vireo::float4(end->x, end->y, 0, 1));
}

void RecordingContext::domainInterpolant(vireo::TextureHandle texture, unsigned rank,
                                         const int* domainMin, const int* domainMax,
                                         unsigned outWidth, unsigned outHeight,
                                         vireo::GPUInterpolant* out) {
  calls.push_back("domainInterpolant(" + name(texture) + ", rank " + std::to_string(rank) +
                  ", " + domainText(rank, domainMin, domainMax) + ", " +
                  std::to_string(outWidth) + "x" + std::to_string(outHeight) + ")");
  // A rank 1 domain is a single row, so y runs from 0 to 1. For rank 2 the second dimension
  // becomes x: the domain [1, 0]-[3, 6] runs x from 0 to 6 and y from 1 to 3, giving the vertices
  // (0, 1), (12, 1) and (0, 5).
  if (rank == 1) {
    *out = interpolantFrom(vireo::float4(static_cast<float>(domainMin[0]), 0, 0, 0),
                           vireo::float4(static_cast<float>(domainMax[0]), 1, 0, 0));
  } else {
    *out = interpolantFrom(
        vireo::float4(static_cast<float>(domainMin[1]), static_cast<float>(domainMin[0]), 0, 0),
        vireo::float4(static_cast<float>(domainMax[1]), static_cast<float>(domainMax[0]), 0, 0));
  }
}

void RecordingContext::domainOutputRegion(vireo::TextureHandle texture, unsigned rank,
                                          const int* domainMin, const int* domainMax,
                                          vireo::GPURegion* out) {
  calls.push_back("domainOutputRegion(" + name(texture) + ", rank " + std::to_string(rank) +
                  ", " + domainText(rank, domainMin, domainMax) + ")");
  // Uses the same axis swap as domainInterpolant, so [1, 0]-[3, 6] becomes R[0, 1, 6, 3]. The
  // bounds turn unsigned on the way into regionOver, so they must not be negative.
  if (rank == 1) {
    *out = regionOver(domainMin[0], 0, domainMax[0], 1);
  } else {
    *out = regionOver(domainMin[1], domainMin[0], domainMax[1], domainMax[0]);
  }
}

void RecordingContext::rectInterpolant(vireo::TextureHandle texture, unsigned outWidth,
                                       unsigned outHeight, unsigned x0, unsigned x1, unsigned y0,
                                       unsigned y1, vireo::GPUInterpolant* out) {
  calls.push_back("rectInterpolant(" + name(texture) + ", " + std::to_string(outWidth) + "x" +
                  std::to_string(outHeight) + ", x " + std::to_string(x0) + ".." +
                  std::to_string(x1) + ", y " + std::to_string(y0) + ".." + std::to_string(y1) +
                  ")");
  *out = interpolantFrom(vireo::float4(static_cast<float>(x0), static_cast<float>(y0), 0, 0),
                         vireo::float4(static_cast<float>(x1), static_cast<float>(y1), 0, 0));
}

// The arguments arrive as an x pair and a y pair, while regionOver takes the minimum corner and
// then the maximum corner; hence the reordering in the last call.
void RecordingContext::rectOutputRegion(vireo::TextureHandle texture, unsigned x0, unsigned x1,
                                        unsigned y0, unsigned y1, vireo::GPURegion* out) {
  calls.push_back("rectOutputRegion(" + name(texture) + ", x " + std::to_string(x0) + ".." +
                  std::to_string(x1) + ", y " + std::to_string(y0) + ".." + std::to_string(y1) +
                  ")");
  *out = regionOver(x0, y0, x1, y1);
}

vireo::TextureHandle RecordingContext::makeTexture(unsigned width, unsigned height,
                                                   vireo::TextureFormat format) {
  std::string call = "makeTexture(" + std::to_string(width) + ", " + std::to_string(height) +
                     ", " + std::to_string(format) + ")";
  // A refused format leaves the countdown untouched. Once the countdown reaches 0, every request
  // fails until the test sets it again.
  if (texturesBeforeFailure == 0 || format > vireo::Float4) {
    calls.push_back(call + " = null");
    return nullptr;
  }
  // Counts successes down only from a positive value, so -1 stays put and never turns into a
  // failure. A value of 2 allows two textures, and the third request returns null.
  if (texturesBeforeFailure > 0) --texturesBeforeFailure;
  auto t = std::make_unique<Texture>();
  // Entries are never removed from textures_, so a number is not reused after its texture is
  // destroyed.
  t->id = static_cast<int>(textures_.size()) + 1;
  t->width = width;
  t->height = height;
  t->components = format + 1;
  // Each texel takes four floats whatever the format, which lets transfer find component c at
  // texel * 4 + c. The cast comes first so that the product is computed in size_t and not in
  // unsigned.
  if (keepTexels) t->texels.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
  // The vector owns the texture through a pointer, so the handle taken next stays valid when the
  // vector grows.
  textures_.push_back(std::move(t));
  auto handle = reinterpret_cast<vireo::TextureHandle>(textures_.back().get());
  calls.push_back(call + " = " + name(handle));
  return handle;
}

void RecordingContext::destroyTexture(vireo::TextureHandle handle) {
  calls.push_back("destroyTexture(" + name(handle) + ")");
  // A null handle is recorded and otherwise ignored.
  if (handle == nullptr) return;
  Texture& t = texture(handle);
  EXPECT_FALSE(t.destroyed) << name(handle) << " destroyed twice";
  // Only sets a flag: the object and its texels remain, so tests can still inspect them and a
  // second destroy can be detected.
  t.destroyed = true;
}

// Example: extents {4, 6}, domain [1, 0]-[3, 6], element 7. The last dimension gives 7 % 6 = 1 and
// carries 1; the first gives 1 + 1 % 2 = 2, so the indices are (2, 1). Stored directly, that is
// texel x 1, y 2. Translated into a texture 4 wide, the linear address is 2 * 6 + 1 = 13, so x is
// 1 and y is 3. The index array limits rank to 4.
bool RecordingContext::texelOf(const Texture& t, unsigned rank, const int* domainMin,
                               const int* domainMax, const unsigned* extents, bool translated,
                               unsigned element, std::size_t* texel) {
  // Indices of the element, row-major over the domain, then absolute.
  long long index[4] = {0, 0, 0, 0};
  unsigned n = element;
  for (unsigned d = rank; d-- > 0;) {
    const unsigned span = static_cast<unsigned>(domainMax[d] - domainMin[d]);
    // An empty domain has no texel to offer. Leaving here also avoids the division by zero below,
    // and no test failure is raised.
    if (span == 0) return false;
    index[d] = domainMin[d] + static_cast<long long>(n % span);
    // What is left after the slowest dimension is dropped, so an element number beyond the
    // domain's size wraps round to its start.
    n /= span;
  }
  long long x = 0, y = 0;
  if (translated) {
    long long linear = 0;
    // Uses the extents of the whole stream, not the spans of the domain, because a view shares its
    // addresses with the stream it is cut from.
    for (unsigned d = 0; d < rank; ++d) linear = linear * extents[d] + index[d];
    x = linear % t.width;
    y = linear / t.width;
  } else if (rank == 1) {
    x = index[0];
  } else if (rank == 2) {
    x = index[1];
    y = index[0];
  } else {
    ADD_FAILURE() << "rank " << rank << " stream without address translation";
    return false;
  }
  // The coordinates are signed and wide, so a negative index is caught here and does not wrap into
  // a plausible position.
  if (x < 0 || y < 0 || x >= t.width || y >= t.height) {
    ADD_FAILURE() << "texel (" << x << ", " << y << ") outside a " << t.width << "x"
                  << t.height << " texture";
    return false;
  }
  *texel = static_cast<std::size_t>(y) * t.width + static_cast<std::size_t>(x);
  return true;
}

void RecordingContext::transfer(bool write, vireo::TextureHandle handle, float* host,
                                unsigned stride, unsigned count, unsigned rank,
                                const int* domainMin, const int* domainMax,
                                const unsigned* extents, bool addressTranslated) {
  // Both bounds are copied as four entries whatever the rank, so callers must pass arrays of at
  // least four ints; extents needs only rank entries. The record is made before any checks and
  // therefore exists even when the copy stops early.
  TexelCall record{write, handle, host, stride, count, rank,
                   std::vector<int>(domainMin, domainMin + 4),
                   std::vector<int>(domainMax, domainMax + 4),
                   std::vector<unsigned>(extents, extents + rank), addressTranslated};
  texelCalls.push_back(record);
  calls.push_back(std::string(write ? "writeTexels(" : "readTexels(") + name(handle) +
                  ", stride " + std::to_string(stride) + ", count " + std::to_string(count) +
                  ", rank " + std::to_string(rank) + ", " +
                  domainText(rank, domainMin, domainMax) + ", " +
                  (addressTranslated ? "translated" : "direct") + ")");
  Texture& t = texture(handle);
  // Textures made with keepTexels off end here; on a read, the host buffer keeps its previous
  // contents.
  if (t.texels.empty()) return;
  for (unsigned e = 0; e < count; ++e) {
    std::size_t texel;
    // Stops at the first element without a texel, so a bad transfer reports one failure and not
    // one per element. Elements before it have already been copied.
    if (!texelOf(t, rank, domainMin, domainMax, extents, addressTranslated, e, &texel)) return;
    // The stride is in bytes, hence the step through char*. With a stride of 16, element 3 starts
    // at byte 48 even if only two floats are used there.
    float* element = reinterpret_cast<float*>(reinterpret_cast<char*>(host) +
                                              static_cast<std::size_t>(e) * stride);
    // Touches only the format's components: padding between host elements is left alone, and the
    // unused floats of a texel stay 0.
    for (unsigned c = 0; c < t.components; ++c) {
      if (write) {
        t.texels[texel * 4 + c] = element[c];
      } else {
        element[c] = t.texels[texel * 4 + c];
      }
    }
  }
}

void RecordingContext::writeTexels(vireo::TextureHandle texture, const float* src,
                                   unsigned stride, unsigned count, unsigned rank,
                                   const int* domainMin, const int* domainMax,
                                   const unsigned* extents, bool addressTranslated) {
  // Casting const away does not lead to a write into src, since transfer only reads the host side
  // when its first argument is true.
  transfer(true, texture, const_cast<float*>(src), stride, count, rank, domainMin, domainMax,
           extents, addressTranslated);
}

void RecordingContext::readTexels(vireo::TextureHandle texture, float* dst, unsigned stride,
                                  unsigned count, unsigned rank, const int* domainMin,
                                  const int* domainMax, const unsigned* extents,
                                  bool addressTranslated) {
  transfer(false, texture, dst, stride, count, rank, domainMin, domainMax, extents,
           addressTranslated);
}

vireo::PixelShaderHandle RecordingContext::compilePixelShader(const char* shaderText) {
  if (failCompile) {
    calls.push_back("compilePixelShader = null");
    std::fprintf(stderr, "recording context: shader rejected\n");
    return nullptr;
  }
  // Stored only on success, together with the new identity, so the text of Pn is compiledTexts[n -
  // 1] even if some compilations failed in between.
  compiledTexts.push_back(shaderText);
  // The int holds the shader's number and its address serves as the handle; the separate
  // allocation keeps that address fixed as the vector grows.
  pixelShaders_.push_back(std::make_unique<int>(static_cast<int>(pixelShaders_.size()) + 1));
  auto handle = reinterpret_cast<vireo::PixelShaderHandle>(pixelShaders_.back().get());
  calls.push_back("compilePixelShader = " + name(handle));
  return handle;
}

vireo::VertexShaderHandle RecordingContext::copyVertexShader() {
  calls.push_back("copyVertexShader");
  // The member's address is the identity, so repeated calls return the same handle and
  // setPassVertexShader can recognise it.
  return reinterpret_cast<vireo::VertexShaderHandle>(&copyVertex_);
}

vireo::PixelShaderHandle RecordingContext::copyPixelShader() {
  calls.push_back("copyPixelShader");
  // The copy program is not in pixelShaders_, so using it does not shift the numbers of compiled
  // shaders.
  return reinterpret_cast<vireo::PixelShaderHandle>(&copyPixel_);
}

// Opening or closing a batch leaves only a record; bindings are not reset at either end.
void RecordingContext::openPassBatch() { calls.push_back("openPassBatch"); }
void RecordingContext::closePassBatch() { calls.push_back("closePassBatch"); }

void RecordingContext::setPassConstant(vireo::PixelShaderHandle shader, unsigned index,
                                       const vireo::float4* value) {
  calls.push_back("setPassConstant(" + name(shader) + ", " + std::to_string(index) + ", " +
                  format(*value) + ")");
  // Keeps the latest value for each shader and index. Draw records do not include constants, so
  // for several draws with changing values the order in calls tells which value applied.
  constants[shader][index] = *value;
}

void RecordingContext::setPassSampler(unsigned samplerIndex, vireo::TextureHandle texture) {
  calls.push_back("setPassSampler(" + std::to_string(samplerIndex) + ", " + name(texture) + ")");
  // Stays bound until the same index is set again, so a draw's record can list samplers left over
  // from an earlier pass.
  samplers_[samplerIndex] = texture;
}

void RecordingContext::setPassTarget(unsigned outputIndex, vireo::TextureHandle texture) {
  calls.push_back("setPassTarget(" + std::to_string(outputIndex) + ", " + name(texture) + ")");
  targets_[outputIndex] = texture;
}

void RecordingContext::setPassPixelShader(vireo::PixelShaderHandle shader) {
  calls.push_back("setPassPixelShader(" + name(shader) + ")");
  pixelShader_ = shader;
}

void RecordingContext::setPassVertexShader(vireo::VertexShaderHandle shader) {
  // Compares addresses without reading through the handle, so an unknown or null shader is simply
  // shown as "?".
  calls.push_back(std::string("setPassVertexShader(") +
                  (reinterpret_cast<const int*>(shader) == &copyVertex_ ? "Vcopy" : "?") + ")");
  vertexShader_ = shader;
}

void RecordingContext::clearPassTarget(unsigned outputIndex) {
  calls.push_back("clearPassTarget(" + std::to_string(outputIndex) + ")");
  // Removes the entry, so later draws do not list this output at all; setting a null target would
  // list it with a null handle. Clearing an output that was not set does nothing.
  targets_.erase(outputIndex);
}

void RecordingContext::noteSubdomainOutput(bool outputIsSubdomain) {
  calls.push_back("noteSubdomainOutput(" + flag(outputIsSubdomain) + ")");
}

void RecordingContext::noteTranslatingTechnique(bool translating) {
  calls.push_back("noteTranslatingTechnique(" + flag(translating) + ")");
}

void RecordingContext::drawCoveringTriangle(const vireo::GPURegion* region,
                                            const vireo::GPUInterpolant* interpolants,
                                            unsigned count) {
  calls.push_back("drawCoveringTriangle(" + format(*region) + ", " + std::to_string(count) +
                  ")");
  // Everything is copied by value: the caller may reuse its region and interpolant arrays
  // afterwards, and later binding changes do not alter this record. The text above gives only the
  // number of interpolants, so their values have to be checked here.
  draws.push_back(Draw{*region,
                       std::vector<vireo::GPUInterpolant>(interpolants, interpolants + count),
                       samplers_, targets_, pixelShader_, vertexShader_});
}

void* RecordingContext::nativeTextureObject(vireo::TextureHandle texture) {
  calls.push_back("nativeTextureObject(" + name(texture) + ")");
  // Hands back the handle itself, so a test can compare the result with the texture it passed in.
  return texture;
}

void RecordingContext::refreshTexture(vireo::TextureHandle texture) {
  calls.push_back("refreshTexture(" + name(texture) + ")");
}

void RecordingContext::finish() { calls.push_back("finish()"); }

}  // namespace testing_support
