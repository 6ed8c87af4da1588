// The OpenGL back end's graphics context: vireo::GPUContext on OpenGL.
//
// A kernel pass here is: bind a fragment program, textures and constants;
// draw one covering triangle into a viewport rectangle of the outputs, the
// interpolants riding on texture-coordinate sets. Texture coordinates are
// texel positions in rectangle textures (GL_TEXTURE_RECTANGLE_ARB).
//
// Where the driver has framebuffer objects the context works on its stream
// textures directly (OGLTexturePath::Direct): a pass draws straight into its
// output textures attached to a framebuffer object, and a read-back reads
// the stream's texture attached to another. Otherwise, or when VXR_OGL_PBUFFER
// is set, every draw goes into a float pbuffer and its rectangle is then
// copied into the output textures with glCopyTexSubImage2D, and a read-back
// draws the texture into the pbuffer and reads that. The direct path takes
// the pbuffer's way for the draws and reads it cannot make: a pass that
// samples one of its own outputs, and a texture the driver cannot attach.
//
// The two flavours (nvcontext.h) differ only in their pbuffer attribute
// lists, their texture formats and the program targets they accept. Fatal
// reports name the source "oglcontext" (initialisation), "oglkernel"
// (binding and drawing), "ogltexture" and "oglstream" (textures and
// transfers).
#ifndef VIREO_RUNTIME_GPU_OGL_OGLCONTEXT_H
#define VIREO_RUNTIME_GPU_OGL_OGLCONTEXT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gl/glapi.h"
#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/ogl/oglframebuffers.h"
#include "runtime/gpu/ogl/oglkernel.h"
#include "runtime/gpu/ogl/ogltexture.h"
#include "runtime/gpu/ogl/oglwindow.h"

namespace vireo {

// Texture units whose bindings the context records.
constexpr unsigned kMaxRecordedTextureUnits = 32;
// Outputs one draw may write.
constexpr unsigned kMaxDrawOutputs = 4;

// How the context reaches its stream textures.
enum class OGLTexturePath {
  Direct,   // framebuffer objects with the stream textures attached
  Pbuffer,  // draws into the pbuffer, copied out; reads drawn into it first
};

// Direct where the driver has framebuffer objects, unless the pbuffer path
// is forced (VXR_OGL_PBUFFER set and not empty).
OGLTexturePath chooseTexturePath(bool framebufferObjects, bool pbufferForced);

class OGLContext : public GPUContext {
 public:
  // Nothing made yet: no window, no units, one draw buffer. initialize makes
  // the GL side.
  OGLContext() = default;
  // Destroys the window (its contexts and pbuffer) and the program objects
  // behind the context's shader handles; GL textures and programs are not
  // released.
  ~OGLContext() override;
  OGLContext(const OGLContext&) = delete;
  OGLContext& operator=(const OGLContext&) = delete;

  // Makes the window and chooses the texture path. Direct: the window's
  // framebuffer object (OGLWindow::prepareFramebufferObject) and the
  // context's own two, in the window's context. Pbuffer: the first pbuffer
  // with the vendor's attribute lists (each null or four lists back to back,
  // OGLWindow::preparePbufferFormats), after which the pbuffer context is
  // current. Then enables fragment programs and reads the unit and
  // draw-buffer limits. More texture-coordinate sets than
  // texture units is the fatal report "So sad, you have more texture
  // coordinates that textures".
  void initialize(const int* vendorIntAttribs, const float* vendorFloatAttribs,
                  const int* vendorPbufferAttribs);

  // -- vireo::GPUContext ---------------------------------------------------
  // rankTargetName and makeTexture belong to the flavours.
  // extent <= the smallest of the driver's texture, rectangle texture and
  // viewport limits
  bool acceptsTextureExtent(unsigned extent) override;

  // Coordinates are texel positions: (1, 1, 0, 0).
  float4 getTextureShapeConstant(TextureHandle texture) override;
  // Rank 1: (1, 1, min0 + 0.5, 0); other ranks (1, 1, min1 + 0.5, min0 + 0.5).
  float4 getGatherConstant(unsigned rank, const int* domainMin, const int* domainMax,
                           const unsigned* extents) override;
  // The value at the centre of output texel i is start + i (end - start) /
  // count + 0.00001 in every component; one element: start everywhere.
  void getIteratorInterpolant1D(const float4* start, const float4* end, unsigned count,
                                GPUInterpolant* out) override;
  // The same in x over `width` and y over `height`; a side of 1 keeps that
  // coordinate exactly at the start (z 0, w 1).
  void getIteratorInterpolant2D(const float2* start, const float2* end, unsigned width,
                                unsigned height, GPUInterpolant* out) override;
  // Output column i reads texel min x + i (row min y + j) when the sizes
  // match: the range from (min + 0.005) to (max + 0.005).
  void domainInterpolant(TextureHandle texture, unsigned rank, const int* domainMin,
                         const int* domainMax, unsigned outWidth, unsigned outHeight,
                         GPUInterpolant* out) override;
  // Vertices (-1, -1), (3, -1), (-1, 3); the domain's texel rectangle.
  void domainOutputRegion(TextureHandle texture, unsigned rank, const int* domainMin,
                          const int* domainMax, GPURegion* out) override;
  void rectInterpolant(TextureHandle texture, unsigned outWidth, unsigned outHeight, unsigned x0,
                       unsigned x1, unsigned y0, unsigned y1, GPUInterpolant* out) override;
  void rectOutputRegion(TextureHandle texture, unsigned x0, unsigned x1, unsigned y0, unsigned y1,
                        GPURegion* out) override;

  // Deletes the texture and forgets it wherever the context recorded it or
  // attached it.
  void destroyTexture(TextureHandle texture) override;
  // Transfers (oglstream.cpp). A domain outside the stream's extents, or a
  // count that is not its element count, is refused ("Transfer domain outside
  // the stream", both builds) rather than moving memory outside the buffers.
  void writeTexels(TextureHandle texture, const float* src, unsigned stride, unsigned count,
                   unsigned rank, const int* domainMin, const int* domainMax,
                   const unsigned* extents, bool addressTranslated) override;
  void readTexels(TextureHandle texture, float* dst, unsigned stride, unsigned count, unsigned rank,
                  const int* domainMin, const int* domainMax, const unsigned* extents,
                  bool addressTranslated) override;

  // Loads the text as a new program; never null (a rejected text ends the
  // program with the driver's report).
  PixelShaderHandle compilePixelShader(const char* shaderText) override;
  // The handle value 1: no vertex program is ever used.
  VertexShaderHandle copyVertexShader() override;
  // The copy program, made on first use.
  PixelShaderHandle copyPixelShader() override;
  void openPassBatch() override {}
  void closePassBatch() override {}
  void setPassConstant(PixelShaderHandle shader, unsigned index, const float4* value) override;
  // Binds the texture at `samplerIndex`: "Null Texture" for null, "Too many
  // bound textures" for a unit at or above usableTextureUnits.
  void setPassSampler(unsigned samplerIndex, TextureHandle texture) override;
  // Records output `outputIndex` of the next draw: "Null Texture" for null,
  // "Backend does not support more than four shader output." for an index at
  // or above the draw-buffer count.
  void setPassTarget(unsigned outputIndex, TextureHandle texture) override;
  // "Null pixel shader" for null.
  void setPassPixelShader(PixelShaderHandle shader) override;
  void setPassVertexShader(VertexShaderHandle) override {}
  // "Backend does not support more than four shader outputs." for an index
  // of 4 or more.
  void clearPassTarget(unsigned outputIndex) override;
  void noteSubdomainOutput(bool outputIsSubdomain) override;
  void noteTranslatingTechnique(bool translating) override;
  // Draws the region with the bound program, textures and constants into
  // the bound outputs; afterwards no output is bound. Output 0 must be bound.
  // Direct: straight into the outputs, then glFlush, where no output is
  // also sampled by the pass and the driver can attach them all. Otherwise
  // into the pbuffer, whose rectangle is then copied into each output; with
  // both modes noted true, each output's texture is first drawn into its
  // buffer, so that pixels the program leaves unwritten keep the output's
  // contents (as they do when drawn into directly).
  void drawCoveringTriangle(const GPURegion* region, const GPUInterpolant* interpolants,
                            unsigned count) override;
  void* nativeTextureObject(TextureHandle) override { return nullptr; }
  void refreshTexture(TextureHandle) override {}
  // glFinish on the drawing context (the pbuffer's, or the window's
  // framebuffer object): every draw and copy issued there has been done.
  void finish() override;

  // -- OpenGL --------------------------------------------------------------
  virtual unsigned getMaximumDrawBuffers() { return maxDrawBuffers; }

  // Draws the whole texture 1:1 into the current draw buffer of a pbuffer
  // fitted to the texture's size and component count, with the copy program
  // on unit 0, and waits for the drawing to finish.
  void renderTextureToPbuffer(OGLTexture* texture);

  // Read-only state, for tests.
  OGLTexturePath texturePath() const {
    return directTargets ? OGLTexturePath::Direct : OGLTexturePath::Pbuffer;
  }
  const OGLFramebuffers* framebuffers() const { return directTargets.get(); }
  unsigned usableUnits() const { return usableTextureUnits; }
  OGLWindow* pbufferWindow() const { return window.get(); }
  TextureHandle boundTexture(unsigned unit) const { return boundTextures[unit]; }

 protected:
  // Hands out a texture the flavour just made (its constructor left unit 0
  // selected with the texture bound there).
  TextureHandle adoptNewTexture(OGLTexture* texture);

  // The context's state keeps the names the back end's design gives it;
  // the private bookkeeping below is named in the same style.
  OGLProgram* passthroughProgram = nullptr;
  TextureHandle boundOutputs[kMaxDrawOutputs] = {};  // of the next draw
  // Units 0 to usableTextureUnits - 1 may be bound; unit usableTextureUnits
  // is kept for copying outputs.
  unsigned usableTextureUnits = 0;
  unsigned maxDrawBuffers = 1;  // 1 or 4
  unsigned maxTextureExtent = 2048;  // the driver's, once initialised
  // The texture last bound at each unit, for restoring after a change of GL
  // context; a destroyed texture is forgotten.
  TextureHandle boundTextures[kMaxRecordedTextureUnits] = {};
  OGLProgram* boundProgram = nullptr;  // of the last setPassPixelShader
  std::unique_ptr<OGLWindow> window;
  // The direct path's framebuffer objects; null on the pbuffer path.
  std::unique_ptr<OGLFramebuffers> directTargets;
  // Units the pass being prepared has set a sampler on (bit per unit).
  std::uint32_t passSamplerUnits = 0;
  bool techniqueTranslates = false;
  bool outputIsSubdomain = false;

 private:
  // What the current GL context has bound, so that binding what is already
  // bound costs no GL call. Every bind of this back end goes through these.
  void forgetGLBindings();  // a fresh GL context: nothing bound, unit 0 active
  void selectUnit(unsigned unit);
  void bindToActiveUnit(GLuint textureName);
  void bindProgram(OGLProgram* program);
  // Fits the pbuffer; after a change of GL context, binds the recorded
  // program, textures and constants again.
  void fitPbufferForDraw(unsigned width, unsigned height, unsigned outputs, unsigned components);
  // Binds the recorded program and textures again; "Missing pixel shader"
  // when there is no program. With `constants`, sets its constants again.
  void restorePassState(bool constants);
  // Whether a bound output is a texture the pass samples.
  bool passSamplesAnOutput() const;
  // The direct path's draw: false, having drawn nothing, where it cannot be
  // made.
  bool drawDirectly(const GPURegion* region, const GPUInterpolant* interpolants, unsigned count,
                    unsigned outputs);
  // The pbuffer path's draw and copy into the outputs.
  void drawThroughPbuffer(const GPURegion* region, const GPUInterpolant* interpolants,
                          unsigned count, unsigned outputs, unsigned components);
  // The covering triangle with its interpolants, in the region's viewport.
  void emitCoveringTriangle(const GPURegion* region, const GPUInterpolant* interpolants,
                            unsigned count);
  // Draws the texture 1:1 into the current draw buffer of the present
  // pbuffer, with the copy program on unit 0; waits for the drawing.
  void drawTextureIntoPbuffer(OGLTexture* texture);
  // Reads the texel rectangle (x0, y0, w, h) of the texture into `image`
  // (w x h texels): from the texture attached to the read framebuffer on the
  // direct path; where the driver cannot attach it, with glGetTexImage for
  // the whole texture, else (and on the pbuffer path) by way of the pbuffer.
  void readTextureRect(OGLTexture* texture, unsigned x0, unsigned y0, unsigned w, unsigned h,
                       float* image);

  // Every program the context made; their handles die with the context.
  std::vector<std::unique_ptr<OGLProgram>> programs;

  OGLProgram* currentGLProgram = nullptr;  // bound to GL_FRAGMENT_PROGRAM_ARB
  unsigned currentGLUnit = 0;
  GLuint currentGLTextures[kMaxRecordedTextureUnits + 1] = {};  // rectangle binding per unit
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_OGL_OGLCONTEXT_H
