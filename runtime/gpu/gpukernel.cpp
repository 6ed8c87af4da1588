/*
 * Turns a kernel's arguments into draw calls for a map. Creation picks one descriptor form from a
 * target table and compiles a shader per pass. Each add call stores its value in a list for its
 * kind and appends a (kind, index) entry to one common list, so the order of the add calls is the
 * numbering that descriptor entries refer to. A map run plans from the stream shapes, sets the
 * output region and global entries, then lets each pass fetch its inputs through the argument
 * kinds. Those fetches read the kernel's current output shape, so it must be set before the first
 * pass. A run that returns leaves the argument and global lists empty for the next one.
 */
#include "runtime/gpu/gpukernel.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>

#include "runtime/check.h"
#include "runtime/gpu/gpuiterator.h"
#include "runtime/gpu/gpuruntime.h"
#include "runtime/gpu/gpustream.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "gpukernel";

// The size of the rectangle a map's passes draw (the first output's view, or
// its whole texture when it is translated): what a stream's or iterator's
// coordinates are spread over. The output's texture size would stretch them
// over pixels that are never drawn when the output is a view.
unsigned regionWidth(const GPURegion& region) { return region.maxX - region.minX; }
// The maximum bounds are exclusive, so a region from 2 to 6 is 4 pixels high.
unsigned regionHeight(const GPURegion& region) { return region.maxY - region.minY; }

GPUStream* asGPUStream(StreamInterface* s) {
  // The cast also gives null for a null pointer, so a missing stream ends in the same report as a
  // stream of another back end.
  auto* stream = dynamic_cast<GPUStream*>(s);
  if (stream == nullptr)
    VXR_FATAL("Kernel stream argument is not a GPU stream.");
  return stream;
}

// The texture of field `field` of a stream argument; a field the stream does
// not have is refused rather than read past the stream's field list.
TextureHandle fieldTexture(const GPUStream* s, int field) {
  // The field number is signed because it comes straight from a descriptor entry, so both ends of
  // the range are tested before it is used as an index.
  if (field < 0 || static_cast<unsigned>(field) >= s->getFieldCount())
    VXR_FATAL("Kernel pass names a field the stream does not have");
  return s->getFieldTexture(static_cast<unsigned>(field));
}

}  // namespace

// ---------------------------------------------------------------------------
// Argument kinds

TextureHandle GPUKernel::ArgumentType::getTexture(GPUKernel&, unsigned, int) const {
  // No value is returned after the report, so this relies on the fatal macro not coming back. The
  // same holds for the other value-returning functions that end in one.
  VXR_FATAL("No textures in argument");
}

void GPUKernel::ArgumentType::getInterpolant(GPUKernel&, unsigned, int, GPUInterpolant*) const {
  VXR_FATAL("No interpolant in argument");
}

float4 GPUKernel::ArgumentType::getConstant(GPUKernel&, unsigned, int) const {
  VXR_FATAL("No constants in argument");
}

// Textures and coordinates go through sampledInput, which may be a resampled copy, while constants
// come from the stream the caller added. The two must not be mixed up when a new kind is added
// here.
class GPUKernel::StreamArgumentType final : public GPUKernel::ArgumentType {
 public:
  TextureHandle getTexture(GPUKernel& kernel, unsigned index, int field) const override {
    return fieldTexture(kernel.sampledInput(index), field);
  }
  void getInterpolant(GPUKernel& kernel, unsigned index, int kind,
                      GPUInterpolant* out) const override {
    if (kind != 0) VXR_FATAL("not implemented");
    // The coordinates are spread over the region drawn for the first output, so the input is
    // stretched or shrunk to that region whatever its own size.
    kernel.sampledInput(index)->getInterpolant(regionWidth(kernel.output_.region),
                                        regionHeight(kernel.output_.region), out);
  }
  float4 getConstant(GPUKernel& kernel, unsigned index, int kind) const override {
    const GPUStream* s = kernel.args_.inputStreams[index];
    switch (kind) {
      case 0:
        return s->getShapeConstant();
      case 1:
        // The ratio is taken against the first output's domain extents, which replayMap stores
        // before any pass asks for them.
        return sizeRatio(s->getDimension(), s->getDomainMin(), s->getDomainMax(),
                         kernel.output_.domainExtent);
      case 2:
        return reciprocalUpscale(s->getDimension(), s->getDomainMin(), s->getDomainMax(),
                                 kernel.output_.domainExtent);
      case 3:
        return s->getLinearStrides();
      case 4:
        return s->getTextureSizeConstant();
      case 5:
        return s->getDomainOrigin();
      default:
        VXR_FATAL("not implemented");
    }
  }
};

// There is no getTexture here, so a sampler entry that names an iterator ends in the base's fatal
// report.
class GPUKernel::IteratorArgumentType final : public GPUKernel::ArgumentType {
 public:
  void getInterpolant(GPUKernel& kernel, unsigned index, int, GPUInterpolant* out) const override {
    kernel.args_.iterators[index]->getInterpolant(regionWidth(kernel.output_.region),
                                        regionHeight(kernel.output_.region), out);
  }
  // Kinds 0 and 1 answer what kinds 1 and 2 do for a stream. The numbering belongs to each
  // argument kind, so a descriptor entry only makes sense together with the argument it names.
  float4 getConstant(GPUKernel& kernel, unsigned index, int kind) const override {
    const GPUIterator* it = kernel.args_.iterators[index];
    switch (kind) {
      case 0:
        return sizeRatio(it->getDimension(), it->getDomainMin(), it->getDomainMax(),
                         kernel.output_.domainExtent);
      case 1:
        return reciprocalUpscale(it->getDimension(), it->getDomainMin(), it->getDomainMax(),
                                 kernel.output_.domainExtent);
      case 2:
        return it->getValueOrigin();
      case 3:
        return it->getLinearValueStep();
      case 4:
        return it->getIndexValueStep();
      default:
        VXR_FATAL("not implemented");
    }
  }
};

class GPUKernel::ConstantArgumentType final : public GPUKernel::ArgumentType {
 public:
  // The kind is ignored because a constant argument has just one value to give.
  float4 getConstant(GPUKernel& kernel, unsigned index, int) const override {
    return kernel.args_.constants[index];
  }
};

// Gathers are read from the stream as added, never from a resampled copy, and offer no
// interpolant. Linear strides are kind 1 here but kind 3 for an input stream.
class GPUKernel::GatherArgumentType final : public GPUKernel::ArgumentType {
 public:
  TextureHandle getTexture(GPUKernel& kernel, unsigned index, int field) const override {
    return fieldTexture(kernel.args_.gatherStreams[index], field);
  }
  float4 getConstant(GPUKernel& kernel, unsigned index, int kind) const override {
    const GPUStream* s = kernel.args_.gatherStreams[index];
    switch (kind) {
      case 0:
        return s->getGatherConstant();
      case 1:
        return s->getLinearStrides();
      case 2:
        return s->getTextureSizeConstant();
      case 3: {
        const float4 origin = s->getDomainOrigin();
        // Half a unit is added to each component, which moves the origin from the edge of an
        // element to its middle: (2, 0, 0, 0) becomes (2.5, 0.5, 0.5, 0.5).
        return float4(origin.x + 0.5f, origin.y + 0.5f, origin.z + 0.5f, origin.w + 0.5f);
      }
      default:
        VXR_FATAL("not implemented");
    }
  }
};

class GPUKernel::OutputArgumentType final : public GPUKernel::ArgumentType {
 public:
  TextureHandle getTexture(GPUKernel& kernel, unsigned index, int field) const override {
    return fieldTexture(kernel.args_.outputStreams[index], field);
  }
  void getInterpolant(GPUKernel& kernel, unsigned index, int kind,
                      GPUInterpolant* out) const override {
    if (kind != 0) VXR_FATAL("not implemented");
    // The coordinates of a second or later output are also spread over the first output's region,
    // since a pass draws one region for all its targets.
    kernel.args_.outputStreams[index]->getInterpolant(regionWidth(kernel.output_.region),
                                        regionHeight(kernel.output_.region), out);
  }
  float4 getConstant(GPUKernel& kernel, unsigned index, int kind) const override {
    if (kind != 0) VXR_FATAL("not implemented");
    return kernel.args_.outputStreams[index]->getShapeConstant();
  }
};

// A reduction target offers nothing to a pass: every request is the base's
// fatal report.
class GPUKernel::ReduceArgumentType final : public GPUKernel::ArgumentType {};

namespace {
// The kinds are stateless, so every kernel shares one object of each.
const GPUKernel::StreamArgumentType kStreamArgument{};
// Argument entries keep plain pointers to these objects. Static storage keeps them valid for as
// long as a kernel can hold one.
const GPUKernel::IteratorArgumentType kIteratorArgument{};
const GPUKernel::ConstantArgumentType kConstantArgument{};
const GPUKernel::GatherArgumentType kGatherArgument{};
const GPUKernel::OutputArgumentType kOutputArgument{};
const GPUKernel::ReduceArgumentType kReduceArgument{};
}  // namespace

// ---------------------------------------------------------------------------
// Creation: descriptor choice and copy

GPUKernel::GPUKernel(GPURuntime* runtime) : runtime_(runtime), context_(runtime->getContext()) {}

GPUKernel::~GPUKernel() = default;

GPUKernel* GPUKernel::create(GPURuntime* runtime, KernelTargetTable table) {
  auto* kernel = new GPUKernel(runtime);
  // Setting up can fail halfway, with some shaders compiled, so it is kept out of the constructor
  // and the partly filled kernel is deleted here.
  if (!kernel->setUp(table)) {
    delete kernel;
    return nullptr;
  }
  return kernel;
}

bool GPUKernel::setUp(KernelTargetTable table) {
  // The best-ranked form wins; a later form must rank strictly higher, so
  // the earliest of equals is kept. "cpu" and unknown targets rank -1.
  const GPUKernelDescriptor* chosen = nullptr;
  int bestRank = -1;
  // The table is a flat run of (name, descriptor) pairs ended by a null name. The name is tested
  // first, so a single null is enough to end it, and a pair without a descriptor is passed over.
  for (KernelTargetTable pair = table; pair[0] != nullptr; pair += 2) {
    if (pair[1] == nullptr) continue;
    const int rank = context_->rankTargetName(static_cast<const char*>(pair[0]));
    if (rank < 0 || rank <= bestRank) continue;
    chosen = static_cast<const GPUKernelDescriptor*>(pair[1]);
    // With ranks 1, 3, 3 the second pair is kept: 3 beats 1, and the last 3 does not beat its
    // equal. Rank 0 can still win, as the search starts at -1.
    bestRank = rank;
  }
  if (chosen == nullptr) {
    writeGPUMessage("Unable to find appropriate GPU kernel descriptor.");
    return false;
  }

  // The kernel keeps its own copy of the lists and a compiled shader per
  // pass instead of the text.
  techniques_.resize(chosen->techniques.size());
  for (std::size_t t = 0; t < techniques_.size(); ++t) {
    const GPUTechnique& from = chosen->techniques[t];
    GPUKernelTechnique& to = techniques_[t];
    to.reductionFactor = from.reductionFactor;
    to.addressTranslation = from.addressTranslation;
    to.fullAddressTranslation = from.fullAddressTranslation;
    to.passes.resize(from.passes.size());
    // This list is filled in step with techniques_, because the index the planner returns is used
    // directly on techniques_. Skipping or reordering an entry in one of them would run the wrong
    // technique.
    mapRequest_.techniques.push_back(
        MapTechnique{from.addressTranslation, from.fullAddressTranslation});
    for (std::size_t p = 0; p < to.passes.size(); ++p) {
      const GPUPass& source = from.passes[p];
      GPUKernelPass& pass = to.passes[p];
      pass.pixelShader = context_->compilePixelShader(source.shaderText);
      if (pass.pixelShader == nullptr) {
        writeGPUMessage("Failed to create a kernel pass pixel shader");
        return false;
      }
      pass.constants = source.constants;
      pass.samplers = source.samplers;
      pass.interpolants = source.interpolants;
      pass.outputs = source.outputs;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Arguments

void GPUKernel::addArgument(const ArgumentType* type, unsigned index) {
  // Adding a stream, a constant and a stream gives (stream, 0), (constant, 0), (stream, 1), which
  // descriptors call arguments 1, 2 and 3.
  args_.list.push_back(GPUArgument{type, index});
}

void GPUKernel::addStreamArg(StreamInterface* s) {
  // Only the pointer is kept, so the stream must outlive the run that uses it. The push comes
  // before the index is taken, which is why the index is the size minus one.
  args_.inputStreams.push_back(asGPUStream(s));
  addArgument(&kStreamArgument, static_cast<unsigned>(args_.inputStreams.size() - 1));
}

void GPUKernel::addIterArg(Iter* i) {
  auto* iterator = dynamic_cast<GPUIterator*>(i);
  if (iterator == nullptr)
    VXR_FATAL("Kernel iterator argument is not a GPU iterator.");
  args_.iterators.push_back(iterator);
  addArgument(&kIteratorArgument, static_cast<unsigned>(args_.iterators.size() - 1));
}

void GPUKernel::addConstantArg(const float4* v) {
  // The value is copied, so the caller's variable may change or go away before the run. The
  // narrower overloads depend on this when they pass the address of a local.
  args_.constants.push_back(*v);
  addArgument(&kConstantArgument, static_cast<unsigned>(args_.constants.size() - 1));
}

// Shorter values are widened with zero components.
void GPUKernel::addConstantArg(const float3* v) {
  const float4 wide(v->x, v->y, v->z, 0);
  addConstantArg(&wide);
}

void GPUKernel::addConstantArg(const float2* v) {
  const float4 wide(v->x, v->y, 0, 0);
  addConstantArg(&wide);
}

void GPUKernel::addConstantArg(const float* v) {
  const float4 wide(*v, 0, 0, 0);
  addConstantArg(&wide);
}

void GPUKernel::addReduceArg(void* target, int kind) {
  args_.reduceTargets.emplace_back(target, kind);
  addArgument(&kReduceArgument, static_cast<unsigned>(args_.reduceTargets.size() - 1));
}

void GPUKernel::addGatherArg(StreamInterface* s) {
  args_.gatherStreams.push_back(asGPUStream(s));
  addArgument(&kGatherArgument, static_cast<unsigned>(args_.gatherStreams.size() - 1));
}

void GPUKernel::addOutputArg(StreamInterface* s) {
  args_.outputStreams.push_back(asGPUStream(s));
  addArgument(&kOutputArgument, static_cast<unsigned>(args_.outputStreams.size() - 1));
}

// ---------------------------------------------------------------------------
// Global entries

float4 GPUKernel::getGlobalConstant(unsigned k) const {
  // A negative kind in a descriptor entry reaches this point as a very large unsigned number, so
  // the one comparison refuses it too. The other global getters work the same way.
  if (k >= globals_.constants.size())
    VXR_FATAL("Invalid global constant index");
  return globals_.constants[k];
}

TextureHandle GPUKernel::getGlobalSampler(unsigned k) const {
  if (k >= globals_.samplers.size())
    VXR_FATAL("Invalid global sampler index");
  return globals_.samplers[k];
}

void GPUKernel::getGlobalInterpolant(unsigned k, GPUInterpolant* out) const {
  if (k >= globals_.interpolants.size())
    VXR_FATAL("Invalid global interpolant index");
  *out = globals_.interpolants[k];
}

TextureHandle GPUKernel::getGlobalOutput(unsigned k) const {
  if (k >= globals_.outputs.size()) VXR_FATAL("Invalid global output index");
  return globals_.outputs[k];
}

// ---------------------------------------------------------------------------
// Map

void GPUKernel::runMap() {
  if (args_.outputStreams.empty())
    VXR_FATAL("Must have at least some outputs for Map.");

  const GPUStream* out = args_.outputStreams[0];
  // The first output alone decides the domain that is drawn. Further outputs are only bound as
  // targets.
  describeMap(out);
  const MapPlan plan = planMap(mapRequest_);
  // An empty map succeeds without drawing, and this comes before the address checks, so its views
  // are not tested. The arguments still have to be cleared, or they would be counted again in the
  // next run.
  if (plan.drawsNothing) {
    clearArguments();
    return;
  }
  // Views outside their stream are refused before anything is drawn, the
  // inputs first.
  for (const GPUStream* s : args_.inputStreams) VXR_CHECK(s->isAddressable(), kInputOutsideData);
  for (const GPUStream* s : args_.outputStreams) VXR_CHECK(s->isAddressable(), kOutputOutsideData);
  // The planner's own refusal comes after the address checks, so a view outside its stream is
  // reported first when both apply.
  if (plan.refusal != nullptr) VXR_FATAL(plan.refusal);

  replayMap(plan, out);
  clearArguments();
}

void GPUKernel::describeMap(const GPUStream* out) {
  mapRequest_.output = out->getPlanShape();
  // The request lives as long as the kernel, so the shapes of the previous run are dropped here.
  // The technique flags from setUp stay.
  mapRequest_.inputs.clear();
  for (const GPUStream* s : args_.inputStreams) mapRequest_.inputs.push_back(s->getPlanShape());
  mapRequest_.gathers.clear();
  for (const GPUStream* s : args_.gatherStreams) mapRequest_.gathers.push_back(s->getPlanShape());
}

void GPUKernel::replayMap(const MapPlan& plan, const GPUStream* out) {
  const PlanDomain& drawn = plan.region;
  // Field 0 stands for the whole output when the domain is turned into a pixel region.
  context_->domainOutputRegion(out->getFieldTexture(0), drawn.rank, drawn.domainMin,
                               drawn.domainMax, &output_.region);
  std::copy(std::begin(plan.outputDomainExtent), std::end(plan.outputDomainExtent),
            std::begin(output_.domainExtent));
  // The two ways exclude each other: a translating technique gets its coordinates from global
  // entries, and otherwise the inputs the plan names are resampled. Both must be done before the
  // passes run, as the passes read the results.
  if (plan.translate) {
    bindTranslationGlobals(plan, out);
  } else {
    resampleInputs(plan);
  }
  context_->noteSubdomainOutput(plan.outputIsSubdomain);
  context_->noteTranslatingTechnique(plan.translate);
  context_->openPassBatch();
  runTechnique(techniques_[plan.technique]);
  context_->closePassBatch();
}

void GPUKernel::bindTranslationGlobals(const MapPlan& plan, const GPUStream* out) {
  const MapTranslation& t = plan.translation;
  // Constant k of the plan becomes global constant k, which a pass reads with argument 0 and kind
  // k.
  globals_.constants.assign(std::begin(t.constants), std::end(t.constants));
  // The list gets its final size before the addresses of its elements are handed out. Entry 0
  // holds the coordinates of the planned domain, entry 1 runs from the plan's start to its end
  // value.
  globals_.interpolants.resize(2);
  context_->domainInterpolant(out->getFieldTexture(0), t.coordinates.rank,
                              t.coordinates.domainMin, t.coordinates.domainMax, plan.drawnWidth,
                              plan.drawnHeight, &globals_.interpolants[0]);
  context_->getIteratorInterpolant2D(&t.start, &t.end, plan.drawnWidth, plan.drawnHeight,
                                     &globals_.interpolants[1]);
}

void GPUKernel::runTechnique(const GPUKernelTechnique& technique) {
  for (const GPUKernelPass& pass : technique.passes) runPass(pass);
}

const GPUKernel::GPUArgument& GPUKernel::argumentOf(const GPUInput& input) const {
  // Argument n of a descriptor entry is the n-th argument added; one that was
  // never added is refused rather than read past the list.
  if (input.argument < 1 || static_cast<std::size_t>(input.argument) > args_.list.size())
    VXR_FATAL("Kernel pass names an argument that was not added");
  // Descriptor numbers start at 1 because 0 means a global entry, so argument 2 is list[1].
  // Callers must deal with 0 before they come here.
  return args_.list[static_cast<std::size_t>(input.argument) - 1];
}

float4 GPUKernel::passConstant(const GPUInput& input) {
  if (input.argument == 0) return getGlobalConstant(static_cast<unsigned>(input.kind));
  const GPUArgument& arg = argumentOf(input);
  return arg.argumentType->getConstant(*this, arg.index, input.kind);
}

TextureHandle GPUKernel::passTexture(const GPUInput& input, bool output) {
  if (input.argument == 0) {
    // The flag matters only for global entries, which keep samplers and targets in separate lists.
    // An added argument gives its texture through the same call for both uses.
    return output ? getGlobalOutput(static_cast<unsigned>(input.kind))
                  : getGlobalSampler(static_cast<unsigned>(input.kind));
  }
  const GPUArgument& arg = argumentOf(input);
  return arg.argumentType->getTexture(*this, arg.index, input.kind);
}

void GPUKernel::passInterpolant(const GPUInput& input, GPUInterpolant* out) {
  if (input.argument == 0) {
    getGlobalInterpolant(static_cast<unsigned>(input.kind), out);
    return;
  }
  const GPUArgument& arg = argumentOf(input);
  arg.argumentType->getInterpolant(*this, arg.index, input.kind, out);
}

void GPUKernel::runPass(const GPUKernelPass& pass) {
  const VertexShaderHandle vertexShader = context_->copyVertexShader();
  // An entry's position in the pass is its slot number, here and for the samplers, targets and
  // interpolants below, so the order copied from the descriptor must be kept.
  for (std::size_t i = 0; i < pass.constants.size(); ++i) {
    const float4 value = passConstant(pass.constants[i]);
    context_->setPassConstant(pass.pixelShader, static_cast<unsigned>(i), &value);
  }
  for (std::size_t i = 0; i < pass.samplers.size(); ++i)
    context_->setPassSampler(static_cast<unsigned>(i), passTexture(pass.samplers[i], false));
  for (std::size_t i = 0; i < pass.outputs.size(); ++i)
    context_->setPassTarget(static_cast<unsigned>(i), passTexture(pass.outputs[i], true));
  // Sizing first lets each entry be written in place. The draw then takes the list as one array.
  passInterpolants_.resize(pass.interpolants.size());
  for (std::size_t i = 0; i < pass.interpolants.size(); ++i)
    passInterpolant(pass.interpolants[i], &passInterpolants_[i]);

  // Targets a previous pass bound beyond this pass's outputs must not be
  // written again.
  const unsigned maxOutputs = context_->maxOutputsPerPass();
  // With 4 targets allowed and a pass that writes 1, slots 1 to 3 are cleared.
  for (unsigned i = static_cast<unsigned>(pass.outputs.size()); i < maxOutputs; ++i)
    context_->clearPassTarget(i);

  context_->setPassVertexShader(vertexShader);
  context_->setPassPixelShader(pass.pixelShader);
  // All passes of a run draw the same region, the one replayMap stored.
  context_->drawCoveringTriangle(&output_.region, passInterpolants_.data(),
                                 static_cast<unsigned>(passInterpolants_.size()));
  passInterpolants_.clear();
}

void GPUKernel::clearArguments() {
  // Clearing the lists below drops pointers without freeing the streams or iterators. Resampled
  // copies were made for this run, so they are released separately.
  releaseResampledInputs();
  args_.inputStreams.clear();
  args_.iterators.clear();
  args_.constants.clear();
  args_.gatherStreams.clear();
  args_.outputStreams.clear();
  args_.reduceTargets.clear();
  // This list must be emptied together with the lists for each kind, since its indices point into
  // them. A leftover entry would also shift the argument numbers of the next run.
  args_.list.clear();
  globals_.constants.clear();
  globals_.samplers.clear();
  globals_.outputs.clear();
  globals_.interpolants.clear();
}

}  // namespace vireo
