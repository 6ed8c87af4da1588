// A GPUContext for testing the hardware-neutral GPU code: it records every
// call with its arguments, keeps each texture's texels in host memory (so
// transfers can be checked), and can be told to fail.
//
// Calls are recorded as text, one string per call, for example
//   "setPassSampler(0, T2)"   "drawCoveringTriangle(R[0, 0, 4, 4], 1)"
// Textures are named T1, T2, ... in creation order (null as "null"),
// compiled pixel shaders P1, P2, ..., the copy programs Pcopy and Vcopy.
// Draws and texel transfers are also kept as structured records.
//
// Its coordinate conventions are those of a texel-addressed context:
// texture coordinates are texel positions, an interpolant from s to e holds
// s, (2 e.x - s.x, s.y, ...) and (s.x, 2 e.y - s.y, ...) at the triangle's
// vertices, and the shape constant is (1, 1, 0, 0).
#ifndef KESTREL_TESTS_GPU_RECORDINGCONTEXT_H
#define KESTREL_TESTS_GPU_RECORDINGCONTEXT_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/gpu/gpubase.h"

namespace testing_support {

class RecordingContext : public vireo::GPUContext {
 public:
  struct Texture {
    int id;
    unsigned width, height;
    unsigned components;       // format + 1
    std::vector<float> texels;  // width x height texels of 4 floats
    bool destroyed = false;
  };

  struct TexelCall {
    bool write;
    vireo::TextureHandle texture;
    const void* host;
    unsigned stride, count, rank;
    std::vector<int> domainMin, domainMax;  // four entries each
    std::vector<unsigned> extents;          // rank entries
    bool addressTranslated;
  };

  struct Draw {
    vireo::GPURegion region;
    std::vector<vireo::GPUInterpolant> interpolants;
    std::map<unsigned, vireo::TextureHandle> samplers;
    std::map<unsigned, vireo::TextureHandle> targets;
    vireo::PixelShaderHandle pixelShader;
    vireo::VertexShaderHandle vertexShader;
  };

  RecordingContext();
  ~RecordingContext() override;

  // -- What the tests set --------------------------------------------------
  std::map<std::string, int> ranks;  // names not listed rank -1
  unsigned extentLimit = 2048;       // acceptsTextureExtent: extent <= limit
  unsigned maxOutputs = 1;
  int texturesBeforeFailure = -1;    // makeTexture fails after this many; -1 never
  bool keepTexels = true;            // false: textures hold no texels, transfers only record
  bool failCompile = false;          // compilePixelShader returns null

  // -- What the tests read -------------------------------------------------
  std::vector<std::string> calls;
  std::vector<TexelCall> texelCalls;
  std::vector<Draw> draws;
  std::map<vireo::PixelShaderHandle, std::map<unsigned, vireo::float4>> constants;
  std::vector<std::string> compiledTexts;  // in compile order: P1, P2, ...

  // The texture behind a handle (also after it was destroyed).
  Texture& texture(vireo::TextureHandle handle);
  std::string name(vireo::TextureHandle handle) const;
  std::string name(vireo::PixelShaderHandle handle) const;
  int liveTextures() const;
  // Calls whose text starts with `prefix`.
  std::vector<std::string> callsStartingWith(const std::string& prefix) const;
  void clearRecords();

  // -- The interface -------------------------------------------------------
  int rankTargetName(const char* targetName) override;
  bool acceptsTextureExtent(unsigned extent) override;
  unsigned maxOutputsPerPass() override;
  vireo::float4 getTextureShapeConstant(vireo::TextureHandle texture) override;
  vireo::float4 getGatherConstant(unsigned rank, const int* domainMin, const int* domainMax,
                                  const unsigned* extents) override;
  void getIteratorInterpolant1D(const vireo::float4* start, const vireo::float4* end,
                                unsigned count, vireo::GPUInterpolant* out) override;
  void getIteratorInterpolant2D(const vireo::float2* start, const vireo::float2* end,
                                unsigned width, unsigned height,
                                vireo::GPUInterpolant* out) override;
  void domainInterpolant(vireo::TextureHandle texture, unsigned rank, const int* domainMin,
                         const int* domainMax, unsigned outWidth, unsigned outHeight,
                         vireo::GPUInterpolant* out) override;
  void domainOutputRegion(vireo::TextureHandle texture, unsigned rank, const int* domainMin,
                          const int* domainMax, vireo::GPURegion* out) override;
  void rectInterpolant(vireo::TextureHandle texture, unsigned outWidth, unsigned outHeight,
                       unsigned x0, unsigned x1, unsigned y0, unsigned y1,
                       vireo::GPUInterpolant* out) override;
  void rectOutputRegion(vireo::TextureHandle texture, unsigned x0, unsigned x1, unsigned y0,
                        unsigned y1, vireo::GPURegion* out) override;
  vireo::TextureHandle makeTexture(unsigned width, unsigned height,
                                   vireo::TextureFormat format) override;
  void destroyTexture(vireo::TextureHandle texture) override;
  void writeTexels(vireo::TextureHandle texture, const float* src, unsigned stride,
                   unsigned count, unsigned rank, const int* domainMin, const int* domainMax,
                   const unsigned* extents, bool addressTranslated) override;
  void readTexels(vireo::TextureHandle texture, float* dst, unsigned stride, unsigned count,
                  unsigned rank, const int* domainMin, const int* domainMax,
                  const unsigned* extents, bool addressTranslated) override;
  vireo::PixelShaderHandle compilePixelShader(const char* shaderText) override;
  vireo::VertexShaderHandle copyVertexShader() override;
  vireo::PixelShaderHandle copyPixelShader() override;
  void openPassBatch() override;
  void closePassBatch() override;
  void setPassConstant(vireo::PixelShaderHandle shader, unsigned index,
                       const vireo::float4* value) override;
  void setPassSampler(unsigned samplerIndex, vireo::TextureHandle texture) override;
  void setPassTarget(unsigned outputIndex, vireo::TextureHandle texture) override;
  void setPassPixelShader(vireo::PixelShaderHandle shader) override;
  void setPassVertexShader(vireo::VertexShaderHandle shader) override;
  void clearPassTarget(unsigned outputIndex) override;
  void noteSubdomainOutput(bool outputIsSubdomain) override;
  void noteTranslatingTechnique(bool translating) override;
  void drawCoveringTriangle(const vireo::GPURegion* region,
                            const vireo::GPUInterpolant* interpolants, unsigned count) override;
  void* nativeTextureObject(vireo::TextureHandle texture) override;
  void refreshTexture(vireo::TextureHandle texture) override;
  // Records "finish()".
  void finish() override;

 private:
  // Texel index of element `linear` of a domain, in the stream layout.
  bool texelOf(const Texture& t, unsigned rank, const int* domainMin, const int* domainMax,
               const unsigned* extents, bool translated, unsigned element, std::size_t* texel);
  void transfer(bool write, vireo::TextureHandle texture, float* host, unsigned stride,
                unsigned count, unsigned rank, const int* domainMin, const int* domainMax,
                const unsigned* extents, bool addressTranslated);

  std::vector<std::unique_ptr<Texture>> textures_;
  std::vector<std::unique_ptr<int>> pixelShaders_;  // identities of P1, P2, ...
  int copyPixel_ = 0, copyVertex_ = 0;
  std::map<unsigned, vireo::TextureHandle> samplers_;
  std::map<unsigned, vireo::TextureHandle> targets_;
  vireo::PixelShaderHandle pixelShader_ = nullptr;
  vireo::VertexShaderHandle vertexShader_ = nullptr;
};

// "(a, b, c, d)" with %g values.
std::string format(const vireo::float4& v);
// "I[(..), (..), (..)]"
std::string format(const vireo::GPUInterpolant& i);
// "R[minX, minY, maxX, maxY]"
std::string format(const vireo::GPURegion& r);

// The interpolant the context makes for a range from s to e.
vireo::GPUInterpolant interpolantFrom(const vireo::float4& s, const vireo::float4& e);

}  // namespace testing_support

#endif  // KESTREL_TESTS_GPU_RECORDINGCONTEXT_H
