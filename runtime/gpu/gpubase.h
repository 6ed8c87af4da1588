// Declarations shared by the GPU back ends: the values that cross the
// graphics context, the context interface itself, and the fatal report.
//
// The hardware-neutral core (runtime, streams, iterators, kernels) decides
// what to draw; everything that touches a graphics API goes through
// vireo::GPUContext, which the Direct3D 9 and OpenGL back ends implement.
#ifndef VIREO_RUNTIME_GPU_GPUBASE_H
#define VIREO_RUNTIME_GPU_GPUBASE_H

#include <cstdint>

#include "vireo/vxr.h"

namespace vireo {

// The GPU back ends' answer to failed graphics calls and broken invariants:
// writes "Vireo Runtime (gpu) - <file>(<line>): <message>" and a line end on
// standard error, then ends the process (through an always-failing
// precondition in the checking build, with exit status 1 otherwise). `file`
// names the reporting source unit; `message` is written as given (the units
// and their files: runtime/check.h).
[[noreturn]] void reportFatal(const char* file, int line, const char* message);

// How callers report: reportFatal from the calling unit (its kSourceUnit) at
// the line of the call.
#define VXR_FATAL(message) VXR_FATAL_AS(kSourceUnit, message)
// The same under the unit name `unit`, a constant of the calling file.
#define VXR_FATAL_AS(unit, message) ::vireo::reportFatal(unit, __LINE__, message)

// How far into its texel a read of `span` texels spread evenly over `count`
// output pixels samples. Output pixel i reads texel position span * i / count,
// whose fraction is a multiple of g / count, g = gcd(span, count), and at most
// 1 - g / count. Where the sizes are equal (or the range is empty: one row
// read throughout) every read starts its texel and the back end's `nudge`
// keeps it off the texel edge. Otherwise the offset is half
// that step, 0.5 g / count: the middle of the interval that keeps every read
// inside texel floor(span * i / count), the element the CPU back end reads, so
// that interpolation error up to that half step on either side is harmless.
float texelSampleOffset(float nudge, long long span, unsigned count);

// Whether interpolated coordinates can pick texel floor(span * i / count)
// for every output pixel i of `count` when the sizes differ. The reads lie
// half a step (0.5 gcd(span, count) / count texels) from the nearest texel
// edge, and the rasteriser's single-precision interpolation errs by a few
// float steps of the largest magnitude it works with: the texel coordinates
// (up to the texture's `extent` on that axis) and the coordinate's growth
// over the screen (span / count per pixel, up to the drawn region's far edge
// `drawnEnd`, in pixels of the render target). Reads resolve where the half
// step is at least that magnitude / 2^20 (eight float steps). Between two
// large sizes of no common factor (2048 read over 1999 pixels) they do not.
bool texelReadsResolve(long long span, unsigned count, unsigned extent, unsigned drawnEnd);

// The prefix of every non-fatal GPU message on standard error.
constexpr char kGPUMessagePrefix[] = "Vireo Runtime (gpu) - ";

// The GPU back ends' non-fatal message: the prefix, then `format` filled in
// as printf does, on standard error (flushed). Line ends are the caller's.
[[gnu::format(printf, 1, 2)]] void writeGPUMessage(const char* format, ...);

// The value of one texture-coordinate set at each vertex of the covering
// triangle. Over the rectangle the value runs from vertices[0] at the origin
// corner to the far corner's value e, with vertices[1] = (2 e.x - s.x, s.y,
// ...) and vertices[2] = (s.x, 2 e.y - s.y, ...).
struct GPUInterpolant {
  float4 vertices[3];
};

// The covering triangle's vertex positions and the viewport rectangle it
// covers, in texels of the render target (max exclusive).
struct GPURegion {
  float4 vertices[3];
  std::uint32_t minX, minY, maxX, maxY;
};

// A back-end texture made by makeTexture, owned by whoever created it and
// destroyed only through destroyTexture.
struct GPUTexture;
using TextureHandle = GPUTexture*;

// Opaque shader handles made by the context; null means failure. The core
// never destroys them.
struct GPUPixelShader;
struct GPUVertexShader;
using PixelShaderHandle = GPUPixelShader*;
using VertexShaderHandle = GPUVertexShader*;

// A float texture's component count minus one. Callers pass an element type
// code minus 1.
enum TextureFormat : std::uint32_t { Float1 = 0, Float2 = 1, Float3 = 2, Float4 = 3 };

// The graphics context the GPU core draws with. Extents and domains are
// slowest dimension first, as streams keep them.
class GPUContext {
 public:
  virtual ~GPUContext();

  // How well kernels compiled for `targetName` run here: -1 not at all,
  // otherwise a rank, higher preferred.
  virtual int rankTargetName(const char* targetName) = 0;
  // Whether a texture may be `extent` texels wide or high.
  virtual bool acceptsTextureExtent(unsigned extent) = 0;
  // Render targets one pass may bind; 1 unless a back end says otherwise.
  virtual unsigned maxOutputsPerPass();

  // Factors turning this context's texture coordinates into texel positions.
  virtual float4 getTextureShapeConstant(TextureHandle texture) = 0;
  // (sx, sy, ox, oy) turning a gather index of the view into a texture
  // coordinate: coordinate = index * s + o.
  virtual float4 getGatherConstant(unsigned rank, const int* domainMin, const int* domainMax,
                                   const unsigned* extents) = 0;

  // Values running from start to end along x over `count` elements,
  // constant along y.
  virtual void getIteratorInterpolant1D(const float4* start, const float4* end, unsigned count,
                                        GPUInterpolant* out) = 0;
  // (x, y) values running from start to end over width x height (z 0, w 1).
  virtual void getIteratorInterpolant2D(const float2* start, const float2* end, unsigned width,
                                        unsigned height, GPUInterpolant* out) = 0;
  // Coordinates reading the texels of the domain (rank 1: x from min0 to
  // max0 on row 0; otherwise x over dimension 1 and y over dimension 0)
  // while an outWidth x outHeight rectangle is drawn.
  virtual void domainInterpolant(TextureHandle texture, unsigned rank, const int* domainMin,
                                 const int* domainMax, unsigned outWidth, unsigned outHeight,
                                 GPUInterpolant* out) = 0;
  // Region over (min0, 0, max0, 1) for rank 1, (min1, min0, max1, max0)
  // otherwise.
  virtual void domainOutputRegion(TextureHandle texture, unsigned rank, const int* domainMin,
                                  const int* domainMax, GPURegion* out) = 0;
  // Coordinates reading texels x0..x1, y0..y1 (ends exclusive) while an
  // outWidth x outHeight rectangle is drawn.
  virtual void rectInterpolant(TextureHandle texture, unsigned outWidth, unsigned outHeight,
                               unsigned x0, unsigned x1, unsigned y0, unsigned y1,
                               GPUInterpolant* out) = 0;
  // Region over the rectangle (x0, y0, x1, y1).
  virtual void rectOutputRegion(TextureHandle texture, unsigned x0, unsigned x1, unsigned y0,
                                unsigned y1, GPURegion* out) = 0;

  // A new float texture for sampling and rendering; null on failure.
  virtual TextureHandle makeTexture(unsigned width, unsigned height, TextureFormat format) = 0;
  // Destroys the texture; null does nothing.
  virtual void destroyTexture(TextureHandle texture) = 0;
  // Writes one field of `count` host elements (row-major over the domain,
  // `stride` bytes apart) into the texels of the domain, in the stream
  // texture layout (direct, or linear across rows when addressTranslated).
  virtual void writeTexels(TextureHandle texture, const float* src, unsigned stride,
                           unsigned count, unsigned rank, const int* domainMin,
                           const int* domainMax, const unsigned* extents,
                           bool addressTranslated) = 0;
  // Reads the texels of the domain back the same way.
  virtual void readTexels(TextureHandle texture, float* dst, unsigned stride, unsigned count,
                          unsigned rank, const int* domainMin, const int* domainMax,
                          const unsigned* extents, bool addressTranslated) = 0;

  // Compiles or loads the program text; on failure prints the back end's
  // message and returns null.
  virtual PixelShaderHandle compilePixelShader(const char* shaderText) = 0;
  // The vertex program of every pass (passes position and coordinates).
  virtual VertexShaderHandle copyVertexShader() = 0;
  // Output 0 = texture 0 sampled at coordinate set 0.
  virtual PixelShaderHandle copyPixelShader() = 0;

  virtual void openPassBatch() = 0;
  virtual void closePassBatch() = 0;
  virtual void setPassConstant(PixelShaderHandle shader, unsigned index, const float4* value) = 0;
  virtual void setPassSampler(unsigned samplerIndex, TextureHandle texture) = 0;
  virtual void setPassTarget(unsigned outputIndex, TextureHandle texture) = 0;
  virtual void setPassPixelShader(PixelShaderHandle shader) = 0;
  virtual void setPassVertexShader(VertexShaderHandle shader) = 0;
  virtual void clearPassTarget(unsigned outputIndex) = 0;
  // The next draws write only part of their output stream.
  virtual void noteSubdomainOutput(bool outputIsSubdomain) = 0;
  // The next draws run an address-translating technique.
  virtual void noteTranslatingTechnique(bool translating) = 0;
  // Draws the region with the bound programs, textures, constants and
  // outputs, coordinate set i taking interpolants[i]; afterwards the bound
  // outputs hold the result.
  virtual void drawCoveringTriangle(const GPURegion* region, const GPUInterpolant* interpolants,
                                    unsigned count) = 0;

  // The back end's native texture object (null where there is none).
  virtual void* nativeTextureObject(TextureHandle texture) = 0;
  // Makes the texture's GPU copy current for use outside a kernel run.
  virtual void refreshTexture(TextureHandle texture) = 0;

  // Returns when the device has completed every draw and texel transfer
  // issued on the context so far. Drivers queue draws and return before
  // running them; this is the one call that waits for the queue to drain.
  virtual void finish() = 0;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUBASE_H
