// Kernels of the GPU back ends: a kernel's chosen descriptor, its arguments,
// and the draws of a map or a reduction, all through the context.
#ifndef VIREO_RUNTIME_GPU_GPUKERNEL_H
#define VIREO_RUNTIME_GPU_GPUKERNEL_H

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/gpu/gpubase.h"
#include "vireo/gpudescriptor.h"
#include "vireo/vxr.h"

namespace vireo {

class GPURuntime;
class GPUStream;
class GPUIterator;

// A descriptor pass with its shader compiled by the context.
struct GPUKernelPass {
  PixelShaderHandle pixelShader = nullptr;
  std::vector<GPUInput> constants;
  std::vector<GPUInput> samplers;
  std::vector<GPUInput> interpolants;
  std::vector<GPUInput> outputs;
};

struct GPUKernelTechnique {
  std::int32_t reductionFactor = -1;
  bool addressTranslation = false;
  bool fullAddressTranslation = false;
  std::vector<GPUKernelPass> passes;
};

class GPUKernel final : public Kernel {
 public:
  // What a pass can take from one argument. The base answers every request
  // with a fatal report ("No textures in argument", "No interpolant in
  // argument", "No constants in argument"); each kind overrides what it has.
  class ArgumentType {
   public:
    virtual TextureHandle getTexture(GPUKernel& kernel, unsigned index, int field) const;
    virtual void getInterpolant(GPUKernel& kernel, unsigned index, int kind,
                                GPUInterpolant* out) const;
    virtual float4 getConstant(GPUKernel& kernel, unsigned index, int kind) const;

   protected:
    ~ArgumentType() = default;
  };
  class StreamArgumentType;
  class IteratorArgumentType;
  class ConstantArgumentType;
  class GatherArgumentType;
  class OutputArgumentType;
  class ReduceArgumentType;

  // One added argument: its kind and its position in the list of that kind.
  struct GPUArgument {
    const ArgumentType* argumentType;
    unsigned index;
  };

  // A kernel set up from the table's best-ranked descriptor, or null after
  // the reason was written on standard error.
  static GPUKernel* create(GPURuntime* runtime, KernelTargetTable table);
  ~GPUKernel() override;

  void addStreamArg(StreamInterface* s) override;
  void addIterArg(Iter* i) override;
  void addConstantArg(const float4* v) override;
  void addConstantArg(const float3* v) override;
  void addConstantArg(const float2* v) override;
  void addConstantArg(const float* v) override;
  void addReduceArg(void* target, int kind) override;
  void addGatherArg(StreamInterface* s) override;
  void addOutputArg(StreamInterface* s) override;
  // Draws the first output's domain once per pass of the first technique
  // that fits the arguments (plain or address-translating).
  void runMap() override;
  // Folds the one input into the one reduction target (a stream, or a host
  // variable of 1 to 4 floats) with the reduction techniques.
  void runReduce() override;
  void destroy() override { delete this; }

  // The kernel's global entries (argument 0 in a descriptor); an index past
  // the list is fatal.
  float4 getGlobalConstant(unsigned k) const;
  TextureHandle getGlobalSampler(unsigned k) const;
  void getGlobalInterpolant(unsigned k, GPUInterpolant* out) const;
  TextureHandle getGlobalOutput(unsigned k) const;

  const std::vector<GPUKernelTechnique>& getTechniques() const { return techniques_; }

 private:
  explicit GPUKernel(GPURuntime* runtime);
  // Chooses the descriptor and copies it, compiling every pass's shader.
  bool setUp(KernelTargetTable table);
  void addArgument(const ArgumentType* type, unsigned index);
  // Binds one pass's constants, samplers, outputs and interpolants and draws
  // outputRegion_.
  void runPass(const GPUKernelPass& pass);
  void runTechnique(const GPUKernelTechnique& technique);
  void fillTranslationGlobals(GPUStream* out);
  // For a map without address translation: every input whose size differs
  // from the output's and whose elements interpolated coordinates cannot pick
  // exactly (texelReadsResolve) is read, texture and coordinates, from a copy
  // made on the host at the output domain's size; the input's constants stay
  // its own. The copies live until the arguments are cleared.
  void resampleUnresolvedInputs();
  void releaseResampledInputs();
  // The stream whose textures and coordinates a pass reads for input `index`.
  const GPUStream* sampledInput(unsigned index) const {
    return index < sampledInputs_.size() ? sampledInputs_[index] : inputStreams_[index];
  }
  void clearArguments();

  // Reductions.
  struct ReductionRun;
  // Reduces the one input stream into `target` (the texture of
  // `targetStream`'s field 0, or a scalar target when that is null).
  void reduceTo(GPUStream* targetStream, TextureHandle target, unsigned targetWidth,
                unsigned targetHeight);
  // Folds a whole width x height texture into targetWidth x targetHeight
  // texels of `target`, block by block.
  void reduceTexture(TextureHandle source, unsigned width, unsigned height, unsigned components,
                     TextureHandle target, unsigned targetWidth, unsigned targetHeight);
  // Whether the input's texels cannot be folded as they lie: a view of part
  // of the stream, or a translated layout on either side.
  static bool needsRearranging(const GPUStream* in, const GPUStream* targetStream);
  // Copies the input view's elements into a scratch texture, each target
  // element's block as one rectangle at the target element's texel, and
  // reduces that. False when no such layout fits the context's textures and
  // the input is a whole stream (fatal for a view).
  bool reduceRearranged(GPUStream* in, GPUStream* targetStream, TextureHandle target,
                        unsigned targetWidth, unsigned components);
  void reduceStep(ReductionRun& run);
  void finishAxis(ReductionRun& run);
  void finalCopy(ReductionRun& run);
  void reduceByFactor(int factor);

  GPURuntime* runtime_;
  GPUContext* context_;
  std::vector<GPUKernelTechnique> techniques_;
  std::vector<GPUStream*> inputStreams_;
  // Per input during a map: the input itself or its resampled copy.
  std::vector<GPUStream*> sampledInputs_;
  std::vector<GPUIterator*> iterators_;
  std::vector<float4> constants_;
  std::vector<GPUStream*> gatherStreams_;
  std::vector<GPUStream*> outputStreams_;
  std::vector<GPUArgument> arguments_;
  std::vector<std::pair<void*, int>> reduceTargets_;
  std::vector<float4> globalConstants_;
  std::vector<TextureHandle> globalSamplers_;
  std::vector<TextureHandle> globalOutputs_;
  std::vector<GPUInterpolant> globalInterpolants_;
  unsigned outputWidth_ = 0;
  unsigned outputHeight_ = 0;
  unsigned outputDomainExtent_[4] = {1, 1, 1, 1};
  GPURegion outputRegion_ = {};
  std::vector<GPUInterpolant> passInterpolants_;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUKERNEL_H
