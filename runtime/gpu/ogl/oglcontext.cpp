#include "runtime/gpu/ogl/oglcontext.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "runtime/check.h"
#include "runtime/gpu/gpulayout.h"
#include "runtime/gpu/ogl/oglcheckgl.h"
#include "runtime/gpu/ogl/oglfunc.h"
#include "runtime/log.h"

namespace vireo {
namespace {
// The largest pbuffer side: a float4 pbuffer of 4096 x 4096 texels takes
// 256 MiB per output, and it is remade, and cleared, at its full size.
constexpr unsigned kMaxPbufferSide = 4096;
constexpr char kSourceUnit[] = "oglcontext";
// Binding and drawing report under the name of the program unit.
constexpr char kKernelUnit[] = "oglkernel";

// Added to interpolated coordinates so that a value exactly on a texel
// boundary lands inside the texel it belongs to.
constexpr float kEpsilon = 0.00001f;
// Moves a texel range's start off the boundary, into its first texel (less
// when the range is stretched over another size, texelSampleOffset).
constexpr float kTexelNudge = 0.005f;

// The covering triangle in clip space: vertex 0 at the viewport's (minX,
// minY) corner, vertex 1 at twice its width, vertex 2 at twice its height.
void setCoveringVertices(GPURegion* out) {
  out->vertices[0] = float4(-1, -1, 0, 1);
  out->vertices[1] = float4(3, -1, 0, 1);
  out->vertices[2] = float4(-1, 3, 0, 1);
}

// One coordinate running from s to e over n texels: the value at the
// triangle's origin vertex and at its far vertex. (Not named "far": that is
// a macro of <windows.h>.)
struct Spread {
  float origin, reach;
};
Spread spread(float s, float e, float n) {
  const float d = e - s;
  const float h = (d / n) * 0.5f;
  return {s - h + kEpsilon, s + 2 * d - h + kEpsilon};
}

void logValue(const char* what, unsigned index, const GLfloat* v) {
  LogEntry entry(1);
  if (entry) entry.stream() << "GPU - " << what << index << " : " << v[0] << ", " << v[1];
}

bool pbufferForced() {
  const char* value = std::getenv("VXR_OGL_PBUFFER");
  return value != nullptr && value[0] != '\0';
}

}  // namespace

OGLTexturePath chooseTexturePath(bool framebufferObjects, bool pbufferForced) {
  return framebufferObjects && !pbufferForced ? OGLTexturePath::Direct : OGLTexturePath::Pbuffer;
}

OGLContext::~OGLContext() {
  // The framebuffer objects go in their context, then the window (its
  // contexts and pbuffer), then the program objects.
  directTargets.reset();
  window.reset();
}

void OGLContext::initialize(const int* vendorIntAttribs, const float* vendorFloatAttribs,
                            const int* vendorPbufferAttribs) {
  window = std::make_unique<OGLWindow>();
  if (chooseTexturePath(hasFramebufferObjects(gGLExt), pbufferForced()) ==
      OGLTexturePath::Direct) {
    window->prepareFramebufferObject();
    directTargets = std::make_unique<OGLFramebuffers>(window->framebuffer());
  } else {
    window->preparePbufferFormats(vendorIntAttribs, vendorFloatAttribs, vendorPbufferAttribs);
  }
  forgetGLBindings();  // the drawing context is new
  glEnable(GL_FRAGMENT_PROGRAM_ARB);

  GLint units = 0;
  GLint coordinateSets = 0;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS_ARB, &units);
  glGetIntegerv(GL_MAX_TEXTURE_COORDS_ARB, &coordinateSets);
  if (coordinateSets > units) {
    VXR_FATAL("So sad, you have more texture coordinates that textures");
  }
  // Streams may be as large as the driver's rectangle textures and
  // viewports allow, up to kMaxPbufferSide: every draw and every read-back
  // goes through the one pbuffer, which grows to the widest and the tallest
  // texture drawn or read and is made anew at that size whenever the
  // component count changes.
  GLint limits[4] = {0, 0, 0, 0};  // texture, rectangle texture, viewport width and height
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits[0]);
  glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE_ARB, &limits[1]);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, &limits[2]);
  const GLint driver = std::min({limits[0], limits[1], limits[2], limits[3]});
  maxTextureExtent = std::min(static_cast<unsigned>(std::max<GLint>(0, driver)), kMaxPbufferSide);
  VXR_CHECK_GL();
  window->setMaxPbufferSide(maxTextureExtent);
  usableTextureUnits =
      units > 0 ? std::min<unsigned>(static_cast<unsigned>(units) - 1, kMaxRecordedTextureUnits)
                : 0;
  maxDrawBuffers = 1;

  // Several draw buffers need the entry point too; without it the context
  // draws one output per pass.
  if (isExtensionSupported("GL_ATI_draw_buffers")) {
    GLint i = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS_ATI, &i);
    // Spelled without spaces: the condition's text is part of the report.
    // clang-format off
    VXR_PRECONDITION(i>0);
    // clang-format on
    if (i >= 4 && glDrawBuffersATI != nullptr) maxDrawBuffers = 4;
  }
}

// ---------------------------------------------------------------------------
// Coordinates and regions

bool OGLContext::acceptsTextureExtent(unsigned extent) { return extent <= maxTextureExtent; }

float4 OGLContext::getTextureShapeConstant(TextureHandle) { return float4(1, 1, 0, 0); }

float4 OGLContext::getGatherConstant(unsigned rank, const int* domainMin, const int*,
                                     const unsigned*) {
  if (rank == 1) return float4(1, 1, static_cast<float>(domainMin[0]) + 0.5f, 0);
  return float4(1, 1, static_cast<float>(domainMin[1]) + 0.5f,
                static_cast<float>(domainMin[0]) + 0.5f);
}

void OGLContext::getIteratorInterpolant1D(const float4* start, const float4* end, unsigned count,
                                          GPUInterpolant* out) {
  if (count == 1) {
    for (float4& v : out->vertices) v = *start;
    return;
  }
  const float n = static_cast<float>(count);
  const Spread x = spread(start->x, end->x, n);
  const Spread y = spread(start->y, end->y, n);
  const Spread z = spread(start->z, end->z, n);
  const Spread w = spread(start->w, end->w, n);
  out->vertices[0] = float4(x.origin, y.origin, z.origin, w.origin);
  out->vertices[1] = float4(x.reach, y.reach, z.reach, w.reach);
  out->vertices[2] = out->vertices[0];
}

void OGLContext::getIteratorInterpolant2D(const float2* start, const float2* end, unsigned width,
                                          unsigned height, GPUInterpolant* out) {
  if (width == 1 && height == 1) {
    for (float4& v : out->vertices) v = float4(start->x, start->y, 0, 1);
    return;
  }
  const Spread x = spread(start->x, end->x, static_cast<float>(width));
  const Spread y = spread(start->y, end->y, static_cast<float>(height));
  if (height == 1) {
    out->vertices[0] = float4(x.origin, start->y, 0, 1);
    out->vertices[1] = float4(x.reach, start->y, 0, 1);
    out->vertices[2] = out->vertices[0];
  } else if (width == 1) {
    out->vertices[0] = float4(start->x, y.origin, 0, 1);
    out->vertices[1] = out->vertices[0];
    out->vertices[2] = float4(start->x, y.reach, 0, 1);
  } else {
    out->vertices[0] = float4(x.origin, y.origin, 0, 1);
    out->vertices[1] = float4(x.reach, y.origin, 0, 1);
    out->vertices[2] = float4(x.origin, y.reach, 0, 1);
  }
}

void OGLContext::domainInterpolant(TextureHandle, unsigned rank, const int* domainMin,
                                   const int* domainMax, unsigned outWidth, unsigned outHeight,
                                   GPUInterpolant* out) {
  const bool oneRow = rank == 1;
  const float x0 = static_cast<float>(oneRow ? domainMin[0] : domainMin[1]);
  const float x1 = static_cast<float>(oneRow ? domainMax[0] : domainMax[1]);
  const float y0 = oneRow ? 0.0f : static_cast<float>(domainMin[0]);
  const float y1 = oneRow ? 0.0f : static_cast<float>(domainMax[0]);
  const float ox = texelSampleOffset(kTexelNudge, static_cast<long long>(x1 - x0), outWidth);
  const float oy = texelSampleOffset(kTexelNudge, static_cast<long long>(y1 - y0), outHeight);
  const float2 start(x0 + ox, y0 + oy);
  const float2 end(x1 + ox, y1 + oy);
  getIteratorInterpolant2D(&start, &end, outWidth, outHeight, out);
}

void OGLContext::domainOutputRegion(TextureHandle, unsigned rank, const int* domainMin,
                                    const int* domainMax, GPURegion* out) {
  setCoveringVertices(out);
  setDomainRect(rank, domainMin, domainMax, out);
}

void OGLContext::rectInterpolant(TextureHandle, unsigned outWidth, unsigned outHeight, unsigned x0,
                                 unsigned x1, unsigned y0, unsigned y1, GPUInterpolant* out) {
  const float ox =
      texelSampleOffset(kTexelNudge, static_cast<long long>(x1) - static_cast<long long>(x0),
                        outWidth);
  const float oy =
      texelSampleOffset(kTexelNudge, static_cast<long long>(y1) - static_cast<long long>(y0),
                        outHeight);
  const float2 start(static_cast<float>(x0) + ox, static_cast<float>(y0) + oy);
  const float2 end(static_cast<float>(x1) + ox, static_cast<float>(y1) + oy);
  getIteratorInterpolant2D(&start, &end, outWidth, outHeight, out);
}

void OGLContext::rectOutputRegion(TextureHandle, unsigned x0, unsigned x1, unsigned y0, unsigned y1,
                                  GPURegion* out) {
  setCoveringVertices(out);
  out->minX = x0;
  out->minY = y0;
  out->maxX = x1;
  out->maxY = y1;
}

// ---------------------------------------------------------------------------
// Textures and programs

TextureHandle OGLContext::adoptNewTexture(OGLTexture* texture) {
  currentGLUnit = 0;
  currentGLTextures[0] = texture->textureName;
  return toTextureHandle(texture);
}

void OGLContext::destroyTexture(TextureHandle texture) {
  if (texture == nullptr) return;
  OGLTexture* t = toOGLTexture(texture);
  // A released texture must never be bound again by a state restore.
  std::replace(std::begin(boundTextures), std::end(boundTextures), texture, TextureHandle{});
  std::replace(std::begin(boundOutputs), std::end(boundOutputs), texture, TextureHandle{});
  // Deleting a texture unbinds it from the units of the current context.
  std::replace(std::begin(currentGLTextures), std::end(currentGLTextures), t->textureName.get(),
               GLuint{0});
  if (directTargets) directTargets->forget(t->textureName);
  delete t;
}

PixelShaderHandle OGLContext::compilePixelShader(const char* shaderText) {
  programs.emplace_back(compileFragmentProgram(shaderText));
  currentGLProgram = programs.back().get();  // left bound
  return toPixelShaderHandle(currentGLProgram);
}

VertexShaderHandle OGLContext::copyVertexShader() {
  return reinterpret_cast<VertexShaderHandle>(std::uintptr_t{1});
}

PixelShaderHandle OGLContext::copyPixelShader() {
  if (passthroughProgram == nullptr) {
    programs.emplace_back(makeCopyProgram());
    passthroughProgram = programs.back().get();
    currentGLProgram = passthroughProgram;  // left bound
  }
  return toPixelShaderHandle(passthroughProgram);
}

void OGLContext::setPassConstant(PixelShaderHandle shader, unsigned index, const float4* value) {
  setProgramConstant(*this, toOGLProgram(shader), index, value);
}

// ---------------------------------------------------------------------------
// Binding

void OGLContext::forgetGLBindings() {
  currentGLProgram = nullptr;
  currentGLUnit = 0;
  std::fill(std::begin(currentGLTextures), std::end(currentGLTextures), GLuint{0});
}

void OGLContext::selectUnit(unsigned unit) {
  if (currentGLUnit == unit) return;
  glActiveTextureARB(GL_TEXTURE0 + unit);
  currentGLUnit = unit;
}

void OGLContext::bindToActiveUnit(GLuint textureName) {
  if (currentGLTextures[currentGLUnit] == textureName) return;
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, textureName);
  currentGLTextures[currentGLUnit] = textureName;
}

void OGLContext::bindProgram(OGLProgram* program) {
  if (currentGLProgram == program) return;
  glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program->programId);
  currentGLProgram = program;
}

void OGLContext::setPassSampler(unsigned samplerIndex, TextureHandle texture) {
  if (texture == nullptr) VXR_FATAL_AS(kKernelUnit, "Null Texture");
  if (samplerIndex >= usableTextureUnits) {
    VXR_FATAL_AS(kKernelUnit, "Too many bound textures");
  }
  const GLuint name = toOGLTexture(texture)->textureName;
  if (currentGLTextures[samplerIndex] != name) {
    selectUnit(samplerIndex);
    bindToActiveUnit(name);
    VXR_CHECK_GL_AS(kKernelUnit);
  }
  boundTextures[samplerIndex] = texture;
  passSamplerUnits |= std::uint32_t{1} << samplerIndex;
}

void OGLContext::setPassTarget(unsigned outputIndex, TextureHandle texture) {
  if (texture == nullptr) VXR_FATAL_AS(kKernelUnit, "Null Texture");
  if (outputIndex >= maxDrawBuffers) {
    VXR_FATAL_AS(kKernelUnit, "Backend does not support more than four shader output.");
  }
  boundOutputs[outputIndex] = texture;
}

void OGLContext::setPassPixelShader(PixelShaderHandle shader) {
  if (shader == nullptr) VXR_FATAL_AS(kKernelUnit, "Null pixel shader");
  OGLProgram* program = toOGLProgram(shader);
  if (currentGLProgram != program) {
    bindProgram(program);
    VXR_CHECK_GL_AS(kKernelUnit);
  }
  boundProgram = program;
}

void OGLContext::clearPassTarget(unsigned outputIndex) {
  if (outputIndex >= kMaxDrawOutputs) {
    VXR_FATAL_AS(kKernelUnit, "Backend does not support more than four shader outputs.");
  }
  boundOutputs[outputIndex] = nullptr;
}

void OGLContext::noteSubdomainOutput(bool b) { outputIsSubdomain = b; }

void OGLContext::noteTranslatingTechnique(bool b) { techniqueTranslates = b; }

void OGLContext::restorePassState(bool constants) {
  if (boundProgram == nullptr) VXR_FATAL_AS(kKernelUnit, "Missing pixel shader");
  OGLProgram* program = boundProgram;
  setPassPixelShader(toPixelShaderHandle(program));
  for (unsigned u = 0; u < kMaxRecordedTextureUnits; ++u) {
    if (boundTextures[u] == nullptr) continue;
    selectUnit(u);
    bindToActiveUnit(toOGLTexture(boundTextures[u])->textureName);
  }
  if (!constants) return;
  for (unsigned i = 0; i < program->constantCount; ++i) {
    setPassConstant(toPixelShaderHandle(program), i, &program->constantValues[i]);
  }
}

void OGLContext::fitPbufferForDraw(unsigned width, unsigned height, unsigned outputs,
                                   unsigned components) {
  if (!window->fitPbuffer(width, height, outputs, components)) return;
  // A new GL context shares the textures and programs but has none bound.
  forgetGLBindings();
  restorePassState(true);
}

// ---------------------------------------------------------------------------
// Drawing

void OGLContext::drawCoveringTriangle(const GPURegion* region, const GPUInterpolant* interpolants,
                                      unsigned count) {
  VXR_CHECK(boundOutputs[0] != nullptr, "Draw without a render target 0");
  unsigned outputs = 0;
  unsigned components = 0;
  for (unsigned i = 0; i < kMaxDrawOutputs; ++i) {
    if (boundOutputs[i] == nullptr) continue;
    outputs = i + 1;
    components = std::max(components, toOGLTexture(boundOutputs[i])->componentCount);
  }
  VXR_CHECK_GL_AS(kKernelUnit);
  if (!drawDirectly(region, interpolants, count, outputs)) {
    drawThroughPbuffer(region, interpolants, count, outputs, components);
  }
  std::fill(std::begin(boundOutputs), std::end(boundOutputs), TextureHandle{});
  passSamplerUnits = 0;
}

bool OGLContext::passSamplesAnOutput() const {
  for (unsigned u = 0; u < kMaxRecordedTextureUnits; ++u) {
    if ((passSamplerUnits >> u & 1u) == 0 || boundTextures[u] == nullptr) continue;
    if (std::find(std::begin(boundOutputs), std::end(boundOutputs), boundTextures[u]) !=
        std::end(boundOutputs)) {
      return true;
    }
  }
  return false;
}

bool OGLContext::drawDirectly(const GPURegion* region, const GPUInterpolant* interpolants,
                              unsigned count, unsigned outputs) {
  // A pass sampling its own output (a reduction's accumulating draw) would
  // read texels it is writing: that draw goes into the pbuffer.
  if (!directTargets || passSamplesAnOutput()) return false;
  GLuint names[kMaxDrawOutputs] = {};
  for (unsigned i = 0; i < outputs; ++i) {
    if (boundOutputs[i] != nullptr) names[i] = toOGLTexture(boundOutputs[i])->textureName;
  }
  if (!directTargets->bindForDraw(names, outputs)) return false;
  VXR_CHECK_GL_AS(kKernelUnit);
  emitCoveringTriangle(region, interpolants, count);
  // A tiling driver may drop a queued draw that a later one covers before
  // it ever runs (llvmpipe does, for opaque draws over whole tiles): the
  // flush hands every pass to the device, so that each pass counted is a
  // pass done, as the pbuffer path's copy after the draw makes it.
  glFlush();
  VXR_CHECK_GL_AS(kKernelUnit);
  return true;
}

void OGLContext::drawThroughPbuffer(const GPURegion* region, const GPUInterpolant* interpolants,
                                    unsigned count, unsigned outputs, unsigned components) {
  if (directTargets) directTargets->bindOffscreen();
  const OGLTexture* first = toOGLTexture(boundOutputs[0]);
  // The pbuffer only grows, so it is fitted to the rectangle drawn, not to
  // the whole target: a few texels of a wide target and a tall one would
  // otherwise make it as large as both together. The preload below draws
  // whole textures.
  const bool preload = outputIsSubdomain && techniqueTranslates;
  fitPbufferForDraw(preload ? first->width : region->maxX, preload ? first->height : region->maxY,
                    outputs, components);
  VXR_CHECK_GL_AS(kKernelUnit);

  // Output preload: a translating program over part of its output leaves
  // pixels of the rectangle unwritten; those must carry the output's present
  // contents back. The pbuffer was fitted above for all outputs, so each
  // preload draws into it as it is (a refit would recreate it and lose the
  // outputs preloaded before).
  const GLenum* drawBuffers = window->drawBuffers();
  if (preload) {
    for (unsigned i = 0; i < outputs; ++i) {
      if (boundOutputs[i] == nullptr) continue;
      glDrawBuffer(drawBuffers[i]);
      drawTextureIntoPbuffer(toOGLTexture(boundOutputs[i]));
    }
    // The copy draw bound its own program and unit 0. Program-local
    // parameters belong to the program object, which it left alone, so the
    // constants need no second load.
    restorePassState(false);
  }

  // Every draw leaves output 0's buffer selected for drawing and reading (as
  // a new pbuffer starts), so only several outputs need the call.
  if (maxDrawBuffers > 1 && outputs > 1) {
    glDrawBuffersATI(static_cast<GLsizei>(outputs), drawBuffers);
    VXR_CHECK_GL_AS(kKernelUnit);
  }

  // The program may sample an output texture too (a reduction's accumulate
  // step does): that is sound here, because the draw goes into the pbuffer
  // and the outputs only change in the copy-back below.
  emitCoveringTriangle(region, interpolants, count);

  // Copy back through the unit kept for it, so that no sampler binding of
  // the pass changes.
  const GLint x = static_cast<GLint>(region->minX);
  const GLint y = static_cast<GLint>(region->minY);
  const GLsizei w = static_cast<GLsizei>(region->maxX - region->minX);
  const GLsizei h = static_cast<GLsizei>(region->maxY - region->minY);
  selectUnit(usableTextureUnits);
  for (unsigned i = 0; i < outputs; ++i) {
    if (boundOutputs[i] == nullptr) continue;
    bindToActiveUnit(toOGLTexture(boundOutputs[i])->textureName);
    if (i > 0) glReadBuffer(drawBuffers[i]);
    glCopyTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, x, y, x, y, w, h);
    VXR_CHECK_GL_AS(kKernelUnit);
  }
  if (outputs > 1) {
    glReadBuffer(drawBuffers[0]);
    glDrawBuffer(drawBuffers[0]);
  }
}

void OGLContext::emitCoveringTriangle(const GPURegion* region, const GPUInterpolant* interpolants,
                                      unsigned count) {
  glViewport(static_cast<GLint>(region->minX), static_cast<GLint>(region->minY),
             static_cast<GLsizei>(region->maxX - region->minX),
             static_cast<GLsizei>(region->maxY - region->minY));
  VXR_CHECK_GL_AS(kKernelUnit);
  glBegin(GL_TRIANGLES);
  for (unsigned j = 0; j < 3; ++j) {
    {
      LogEntry entry(1);
      if (entry) entry.stream() << "GPU - vertex " << j;
    }
    for (unsigned i = 0; i < count; ++i) {
      const float4& v = interpolants[i].vertices[j];
      const GLfloat value[4] = {v.x, v.y, v.z, v.w};
      glMultiTexCoord4fvARB(GL_TEXTURE0 + i, value);
      logValue("tex", i, value);
    }
    const GLfloat position[2] = {region->vertices[j].x, region->vertices[j].y};
    glVertex2fv(position);
    {
      LogEntry entry(1);
      if (entry) entry.stream() << "GPU - pos : " << position[0] << ", " << position[1];
    }
  }
  glEnd();
  VXR_CHECK_GL_AS(kKernelUnit);
}

// ---------------------------------------------------------------------------
// Waiting for the device

void OGLContext::finish() {
  glFinish();
  VXR_CHECK_GL_AS(kKernelUnit);
}

}  // namespace vireo
