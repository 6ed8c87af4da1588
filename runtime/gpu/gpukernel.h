// Kernels of the GPU back ends: a kernel's chosen descriptor, its arguments,
// and the draws of a map or a reduction, all through the context.
#ifndef VIREO_RUNTIME_GPU_GPUKERNEL_H
#define VIREO_RUNTIME_GPU_GPUKERNEL_H

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/gpuplan_map.h"
#include "runtime/gpu/gpuplan_reduce.h"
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
  // output_.region.
  void runPass(const GPUKernelPass& pass);
  // What a pass entry names: a global entry (argument 0) or the added
  // argument's constant, texture (a sampler or, with `output`, a render
  // target) or coordinates.
  const GPUArgument& argumentOf(const GPUInput& input) const;
  float4 passConstant(const GPUInput& input);
  TextureHandle passTexture(const GPUInput& input, bool output);
  void passInterpolant(const GPUInput& input, GPUInterpolant* out);
  // A map: the arguments' shapes into mapRequest_ (the first output's
  // `out`), and the plan's draws through the context.
  void describeMap(const GPUStream* out);
  void replayMap(const MapPlan& plan, const GPUStream* out);
  void runTechnique(const GPUKernelTechnique& technique);
  // The translated map's global constants and interpolants.
  void bindTranslationGlobals(const MapPlan& plan, const GPUStream* out);
  // The inputs the plan resamples are read, texture and coordinates, from
  // copies made on the host at the planned size; their constants stay their
  // own. The copies live until the arguments are cleared.
  void resampleInputs(const MapPlan& plan);
  void releaseResampledInputs();
  // The stream whose textures and coordinates a pass reads for input `index`.
  const GPUStream* sampledInput(unsigned index) const {
    return index < args_.sampledInputs.size() ? args_.sampledInputs[index]
                                              : args_.inputStreams[index];
  }
  void clearArguments();

  // Reductions: the arguments checked and planned (gpuplan_reduce.h), the
  // plan's steps replayed through the context. `targetStream` null: a host
  // value, `target` the runtime's 1x1 target texture.
  struct ReductionTextures;
  struct ReductionReplay;
  void reduceTo(const GPUStream* targetStream, TextureHandle target);
  void replayReduction(const ReductionPlan& plan, ReductionTextures& textures);

  // The arguments added since the last run, each kind in its list, and
  // every argument as (kind, index in that list) in the order added.
  struct Arguments {
    std::vector<GPUStream*> inputStreams;
    // Per input during a map: the input itself or its resampled copy.
    std::vector<GPUStream*> sampledInputs;
    std::vector<GPUIterator*> iterators;
    std::vector<float4> constants;
    std::vector<GPUStream*> gatherStreams;
    std::vector<GPUStream*> outputStreams;
    std::vector<GPUArgument> list;
    std::vector<std::pair<void*, int>> reduceTargets;
  };
  // The kernel's own entries (argument 0 of a descriptor) during a run.
  struct GlobalEntries {
    std::vector<float4> constants;
    std::vector<TextureHandle> samplers;
    std::vector<TextureHandle> outputs;
    std::vector<GPUInterpolant> interpolants;
  };
  // What a run's passes draw over: the first output's domain extents
  // (fastest first, 1 beyond its rank) and the region drawn.
  struct OutputShape {
    unsigned domainExtent[4] = {1, 1, 1, 1};
    GPURegion region = {};
  };

  GPURuntime* runtime_;
  GPUContext* context_;
  std::vector<GPUKernelTechnique> techniques_;
  Arguments args_;
  GlobalEntries globals_;
  // What the map planner is asked: the techniques' flags, set once, and the
  // shapes of the run's streams, refilled per run (the lists keep their
  // capacity, so a map allocates nothing to plan).
  MapRequest mapRequest_;
  OutputShape output_;
  std::vector<GPUInterpolant> passInterpolants_;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUKERNEL_H
