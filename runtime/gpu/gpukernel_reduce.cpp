// Reductions of GPU kernels: the arguments checked, the plan made
// (gpuplan_reduce.h says which texels each draw folds), and the plan's
// draws made through the context.
//
// The techniques' passes read their textures, coordinates and render target
// from the kernel's global entries: samplers 0 and 1, output 0 and
// interpolants 0 to f - 1.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/check.h"
#include "runtime/gpu/gpukernel.h"
#include "runtime/gpu/gpuplan_reduce.h"
#include "runtime/gpu/gpuruntime.h"
#include "runtime/gpu/gpustream.h"
#include "runtime/log.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "gpukernel";
constexpr unsigned kStagingExtentLimit = 4096;

// Textures a plan makes for itself, destroyed when the run ends.
class OwnTextures {
 public:
  explicit OwnTextures(GPUContext* context) : context_(context) {}
  ~OwnTextures() {
    for (TextureHandle t : textures_) context_->destroyTexture(t);
  }
  OwnTextures(const OwnTextures&) = delete;
  OwnTextures& operator=(const OwnTextures&) = delete;
  void make(const std::vector<PlanSize>& sizes, unsigned components) {
    for (const PlanSize& size : sizes) {
      const TextureHandle t = context_->makeTexture(size.width, size.height,
                                                    static_cast<TextureFormat>(components - 1));
      if (t == nullptr)
        VXR_FATAL("Failed to allocate a reduction layout texture.");
      textures_.push_back(t);
    }
  }
  TextureHandle operator[](unsigned i) const { return textures_[i]; }

 private:
  GPUContext* context_;
  std::vector<TextureHandle> textures_;
};

}  // namespace

// The textures of one replay: what each role of the plan stands for.
struct GPUKernel::ReductionTextures {
  TextureHandle source;
  TextureHandle target;
  TextureHandle scratch[3];
  OwnTextures own;
  unsigned components;

  TextureHandle operator()(const PlanTexture& t) const {
    switch (t.role) {
      case PlanTexture::Source:
        return source;
      case PlanTexture::Target:
        return target;
      case PlanTexture::Scratch:
        return scratch[t.index];
      case PlanTexture::Own:
        break;
    }
    return own[t.index];
  }
};

void GPUKernel::runReduce() {
  if (args_.reduceTargets.size() != 1)
    VXR_FATAL("Must have one and only one reduction output.");
  // Copied: the run empties the argument lists before the value is read back.
  const std::pair<void*, int> entry = args_.reduceTargets[0];
  const int kind = entry.second;
  // Views outside their stream are refused before anything is drawn, the
  // input first, as on the CPU back end.
  for (const GPUStream* s : args_.inputStreams) VXR_CHECK(s->isAddressable(), kInputOutsideData);

  if (kind == 0) {
    // An empty handle (or a stream of another back end) has no texture to
    // draw into.
    auto* stream = dynamic_cast<GPUStream*>(static_cast<StreamHandle*>(entry.first)->get());
    if (stream == nullptr)
      VXR_FATAL("Reduction target is not a GPU stream.");
    if (stream->getFieldCount() > 1) {
      VXR_FATAL(
          "Reductions to streams of structure type is currently unsupported.");
    }
    VXR_CHECK(stream->isAddressable(), kOutputOutsideData);
    reduceTo(stream, stream->getFieldTexture(0));
    return;
  }
  if (kind < 1 || kind > 4)
    VXR_FATAL("reduce output type isn't float1/2/3/4");

  TextureHandle target = runtime_->getReductionTargetBuffer(static_cast<unsigned>(kind));
  reduceTo(nullptr, target);
  // The texel is read whole; the host variable takes its first `kind` floats.
  float value[4] = {0, 0, 0, 0};
  const int domainMin[4] = {0, 0, 0, 0};
  const int domainMax[4] = {1, 0, 0, 0};
  const unsigned extents[1] = {1};
  context_->readTexels(target, value, sizeof value, 1, 1, domainMin, domainMax, extents, false);
  std::memcpy(entry.first, value, static_cast<std::size_t>(kind) * sizeof(float));
}

void GPUKernel::reduceTo(const GPUStream* targetStream, TextureHandle target) {
  if (args_.inputStreams.size() != 1)
    VXR_FATAL("Reductions must have one and only one input stream.");
  const GPUStream* in = args_.inputStreams[0];
  if (in->getFieldCount() > 1)
    VXR_FATAL("Reductions from structures are not currently supported.");
  const int type = in->getFieldType(0);
  if (type < ElemFloat || type > ElemFloat4)
    VXR_FATAL("cannot reduce non float1/2/3/4 stream");

  ReductionRequest request;
  request.input = in->getPlanShape();
  // An input with no element has nothing to fold, as on the CPU back end.
  for (unsigned i = 0; i < request.input.rank; ++i) {
    VXR_CHECK(request.input.domainMax[i] > request.input.domainMin[i], kEmptyReductionInput);
  }
  request.scalarTarget = targetStream == nullptr;
  if (targetStream != nullptr) request.target = targetStream->getPlanShape();
  for (const GPUKernelTechnique& t : techniques_) request.factors.push_back(t.reductionFactor);
  // Only translated layouts are staged in textures of the planner's choosing
  // (the limit is not asked for otherwise). They keep to 4096 a side even
  // where the device allows more: the OpenGL back end's pbuffer grows to
  // the widest and the tallest target ever drawn, and a software driver
  // allocates no more than a GiB for it.
  if (request.input.addressTranslated || (targetStream != nullptr &&
                                          request.target.addressTranslated)) {
    request.maxTextureExtent = std::min(runtime_->getMaxTextureExtent(), kStagingExtentLimit);
  }
  const ReductionPlan plan = planReduction(request);
  if (plan.refusal != nullptr) VXR_FATAL(plan.refusal);

  ReductionTextures textures{in->getFieldTexture(0), target, {nullptr, nullptr, nullptr},
                             OwnTextures(context_), static_cast<unsigned>(type)};
  textures.own.make(plan.textures, textures.components);
  replayReduction(plan, textures);
  clearArguments();
}

// The plan's steps as context calls, each kind as gpuplan_reduce.h says.
struct GPUKernel::ReductionReplay {
  GPUKernel& kernel;
  ReductionTextures& textures;

  void operator()(const ClearModes&) const { clearModes(); }
  void operator()(const OpenBatch&) const { kernel.context_->openPassBatch(); }
  void operator()(const CloseBatch&) const { kernel.context_->closePassBatch(); }
  void operator()(const AcquireScratch& s) const {
    textures.scratch[s.index] = kernel.runtime_->getReductionTempBuffer(
        s.index, s.width, s.height, textures.components);
  }
  void operator()(const FoldStepLog& s) const {
    LogEntry entry(3);
    if (entry) {
      entry.stream() << "GPU - " << "reduction factor: "
                     << kernel.techniques_[s.technique].reductionFactor
                     << "slop factor: " << s.slop;
    }
  }
  void operator()(const MainFold& s) const {
    bindFold(s.draw);
    kernel.runTechnique(kernel.techniques_[s.draw.technique]);
  }
  void operator()(const FixedFactorFold& s) const {
    bindFold(s.draw);
    clearModes();
    kernel.runTechnique(kernel.techniques_[s.draw.technique]);
  }
  void operator()(const ResultCopy& s) const { copyTargetFirst(s.draw); }
  void operator()(const LeftoverCopy& s) const {
    bindCopySource(s.draw);
    const GPUInterpolant coordinates = coordinatesOf(s.draw.from);
    kernel.context_->setPassTarget(0, textures(s.draw.to.texture));
    drawCopy(s.draw, coordinates);
  }
  void operator()(const StagingCopy& s) const {
    kernel.context_->setPassVertexShader(kernel.context_->copyVertexShader());
    copyTargetFirst(s.draw);
  }

  void clearModes() const {
    kernel.context_->noteSubdomainOutput(false);
    kernel.context_->noteTranslatingTechnique(false);
  }
  // The global entries the reduction techniques read, and the output region.
  void bindFold(const FoldDraw& draw) const {
    GlobalEntries& globals = kernel.globals_;
    globals.samplers.assign({textures(draw.samplers[0]), textures(draw.samplers[1])});
    globals.outputs.assign({textures(draw.to.texture)});
    globals.interpolants.resize(draw.reads.size());
    for (std::size_t i = 0; i < draw.reads.size(); ++i) {
      const PlanRead& r = draw.reads[i];
      kernel.context_->rectInterpolant(textures(r.texture), r.outWidth, r.outHeight, r.x0, r.x1,
                                       r.y0, r.y1, &globals.interpolants[i]);
    }
    const PlanRect& g = draw.to;
    kernel.context_->rectOutputRegion(textures(g.texture), g.x0, g.x1, g.y0, g.y1,
                                      &kernel.output_.region);
  }
  GPUInterpolant coordinatesOf(const PlanRead& r) const {
    GPUInterpolant interpolant;
    kernel.context_->rectInterpolant(textures(r.texture), r.outWidth, r.outHeight, r.x0, r.x1,
                                     r.y0, r.y1, &interpolant);
    return interpolant;
  }
  void bindCopySource(const CopyDraw& draw) const {
    kernel.context_->setPassPixelShader(kernel.context_->copyPixelShader());
    kernel.context_->setPassSampler(0, textures(draw.from.texture));
  }
  void copyTargetFirst(const CopyDraw& draw) const {
    bindCopySource(draw);
    kernel.context_->setPassTarget(0, textures(draw.to.texture));
    drawCopy(draw, coordinatesOf(draw.from));
  }
  void drawCopy(const CopyDraw& draw, GPUInterpolant coordinates) const {
    const PlanRect& g = draw.to;
    kernel.context_->rectOutputRegion(textures(g.texture), g.x0, g.x1, g.y0, g.y1,
                                      &kernel.output_.region);
    kernel.context_->drawCoveringTriangle(&kernel.output_.region, &coordinates, 1);
  }
};

void GPUKernel::replayReduction(const ReductionPlan& plan, ReductionTextures& textures) {
  const ReductionReplay replay{*this, textures};
  for (const PlanStep& step : plan.steps) std::visit(replay, step);
}

}  // namespace vireo
