// Reductions of GPU kernels.
//
// A reduction folds the texture of its one input stream, first along one
// axis and then along the other, with draws of the descriptor's reduction
// techniques (technique i folds i + 2 elements into one). Partial results
// ping-pong between the runtime's scratch textures 0 and 1; elements left
// over when a block does not divide by the chosen factor (the slop) are
// folded on the side into scratch texture 2 and combined back in at the end
// of each axis. A last copy moves the result into the target texture.
//
// The techniques' passes read their textures, coordinates and render target
// from the kernel's global entries: samplers 0 and 1, output 0 and
// interpolants 0 to f - 1.
#include <cstring>

#include "runtime/check.h"
#include "runtime/gpu/gpukernel.h"
#include "runtime/gpu/gpuruntime.h"
#include "runtime/gpu/gpustream.h"
#include "runtime/log.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "gpukernel";
}  // namespace

// The state of one reduction run.
struct GPUKernel::ReductionRun {
  TextureHandle source = nullptr;  // field 0 of the input stream
  TextureHandle target = nullptr;
  int current = -1;                // buffers[current] holds the partial result; -1: source
  TextureHandle buffers[2] = {nullptr, nullptr};
  TextureHandle slopBuffer = nullptr;
  unsigned axis = 0;               // 0: along x (width), 1: along y (height)
  unsigned targetSize[2] = {0, 0};
  unsigned currentSize[2] = {0, 0};
  unsigned pendingSlop = 0;        // slop draws into slopBuffer along this axis
  unsigned components = 0;
};

namespace {

// Coordinates reading `from`..`to` along `axis` and 0..`across` across it
// while an `outAlong` x `outAcross` rectangle (oriented the same way) is
// drawn.
void axisInterpolant(GPUContext* context, TextureHandle texture, unsigned axis,
                     unsigned outAlong, unsigned outAcross, unsigned from, unsigned to,
                     unsigned across, GPUInterpolant* out) {
  if (axis == 0) {
    context->rectInterpolant(texture, outAlong, outAcross, from, to, 0, across, out);
  } else {
    context->rectInterpolant(texture, outAcross, outAlong, 0, across, from, to, out);
  }
}

// The region over `from`..`to` along `axis` and 0..`across` across it.
void axisRegion(GPUContext* context, TextureHandle texture, unsigned axis, unsigned from,
                unsigned to, unsigned across, GPURegion* out) {
  if (axis == 0) {
    context->rectOutputRegion(texture, from, to, 0, across, out);
  } else {
    context->rectOutputRegion(texture, 0, across, from, to, out);
  }
}

}  // namespace

void GPUKernel::runReduce() {
  if (reduceTargets_.size() != 1)
    reportFatal(kSourceUnit, __LINE__, "Must have one and only one reduction output.");
  // Copied: the run empties the argument lists before the value is read back.
  const std::pair<void*, int> entry = reduceTargets_[0];
  const int kind = entry.second;
  // Views outside their stream are refused before anything is drawn, the
  // input first, as on the CPU back end.
  for (const GPUStream* s : inputStreams_) VXR_CHECK(s->isAddressable(), kInputOutsideData);

  if (kind == 0) {
    // An empty handle (or a stream of another back end) has no texture to
    // draw into.
    auto* stream = dynamic_cast<GPUStream*>(static_cast<StreamHandle*>(entry.first)->get());
    if (stream == nullptr)
      reportFatal(kSourceUnit, __LINE__, "Reduction target is not a GPU stream.");
    if (stream->getFieldCount() > 1) {
      reportFatal(kSourceUnit, __LINE__,
                  "Reductions to streams of structure type is currently unsupported.");
    }
    VXR_CHECK(stream->isAddressable(), kOutputOutsideData);
    reduceTo(stream, stream->getFieldTexture(0), stream->getTextureWidth(),
             stream->getTextureHeight());
    return;
  }
  if (kind < 1 || kind > 4)
    reportFatal(kSourceUnit, __LINE__, "reduce output type isn't float1/2/3/4");

  TextureHandle target = runtime_->getReductionTargetBuffer(static_cast<unsigned>(kind));
  reduceTo(nullptr, target, 1, 1);
  // The texel is read whole; the host variable takes its first `kind` floats.
  float value[4] = {0, 0, 0, 0};
  const int domainMin[4] = {0, 0, 0, 0};
  const int domainMax[4] = {1, 0, 0, 0};
  const unsigned extents[1] = {1};
  context_->readTexels(target, value, sizeof value, 1, 1, domainMin, domainMax, extents, false);
  std::memcpy(entry.first, value, static_cast<std::size_t>(kind) * sizeof(float));
}

void GPUKernel::reduceTo(GPUStream* targetStream, TextureHandle target, unsigned targetWidth,
                         unsigned targetHeight) {
  if (inputStreams_.size() != 1)
    reportFatal(kSourceUnit, __LINE__, "Reductions must have one and only one input stream.");
  GPUStream* in = inputStreams_[0];
  if (in->getFieldCount() > 1)
    reportFatal(kSourceUnit, __LINE__, "Reductions from structures are not currently supported.");
  const int type = in->getFieldType(0);
  if (type < ElemFloat || type > ElemFloat4)
    reportFatal(kSourceUnit, __LINE__, "cannot reduce non float1/2/3/4 stream");
  const unsigned components = static_cast<unsigned>(type);

  // The texels of a view, or of a translated layout, do not lie in the
  // blocks the target's texels take: they are first copied into such blocks.
  // A layout too large for the context's textures keeps the plain fold of
  // the whole texture.
  if (needsRearranging(in, targetStream) &&
      reduceRearranged(in, targetStream, target, targetWidth, components)) {
    return;
  }
  reduceTexture(in->getFieldTexture(0), in->getTextureWidth(), in->getTextureHeight(), components,
                target, targetWidth, targetHeight);
}

void GPUKernel::reduceTexture(TextureHandle source, unsigned width, unsigned height,
                              unsigned components, TextureHandle target, unsigned targetWidth,
                              unsigned targetHeight) {
  const unsigned inputSize[2] = {width, height};
  // An empty target would divide by zero below, and an empty input would
  // never shrink to a non-empty target: the steps would draw forever.
  if (targetWidth == 0 || targetHeight == 0 || inputSize[0] == 0 || inputSize[1] == 0)
    reportFatal(kSourceUnit, __LINE__, "Reductions to or from empty streams are not supported.");

  const unsigned xFactor = inputSize[0] / targetWidth;
  const unsigned yFactor = inputSize[1] / targetHeight;
  if (inputSize[0] % targetWidth != 0) {
    reportFatal(kSourceUnit, __LINE__,
                "Reduction output width is not an integer divisor of input width");
  }
  if (inputSize[1] % targetHeight != 0) {
    reportFatal(kSourceUnit, __LINE__,
                "Reduction output height is not an integer divisor of input height");
  }
  // The axis with more to fold goes first, x on a tie.
  const unsigned firstAxis = yFactor > xFactor ? 1 : 0;

  ReductionRun run;
  run.source = source;
  run.target = target;
  run.axis = firstAxis;
  run.targetSize[0] = targetWidth;
  run.targetSize[1] = targetHeight;
  run.currentSize[0] = inputSize[0];
  run.currentSize[1] = inputSize[1];
  run.components = components;

  context_->openPassBatch();
  while (run.currentSize[run.axis] != run.targetSize[run.axis]) reduceStep(run);
  finishAxis(run);
  run.axis = 1 - firstAxis;
  while (run.currentSize[run.axis] != run.targetSize[run.axis]) reduceStep(run);
  finishAxis(run);
  finalCopy(run);
}

void GPUKernel::reduceStep(ReductionRun& run) {
  const unsigned a = run.axis;
  const unsigned cur = run.currentSize[a];
  const unsigned tgt = run.targetSize[a];
  const unsigned q = cur / tgt;  // elements still folding into one target element
  const unsigned other = run.currentSize[1 - a];

  // The technique: the largest factor dividing q exactly, else the largest
  // that leaves at most one element per block or takes the block in one
  // draw. A technique whose factor is below 2 cannot fold anything and is
  // passed over here (dividing by it is undefined); it is refused below
  // should it be the only one left.
  if (techniques_.empty())
    reportFatal(kSourceUnit, __LINE__, "Reduction kernel has no reduction techniques");
  std::size_t chosen = 0;  // technique 0 when nothing fits better
  bool haveCandidate = false;
  for (std::size_t i = techniques_.size(); i-- > 0;) {
    const int f = techniques_[i].reductionFactor;
    if (f < 2) continue;
    const unsigned d = q / static_cast<unsigned>(f);
    const unsigned r = q % static_cast<unsigned>(f);
    if (d == 0) continue;
    if (r == 0) {
      chosen = i;
      break;
    }
    if ((d == 1 || r == 1) && !haveCandidate) {
      chosen = i;
      haveCandidate = true;
    }
  }
  // A factor below 2 would leave the size unchanged (or undefined), one
  // above q would shrink the axis to nothing; either way the run would
  // never reach its target.
  const int factorValue = techniques_[chosen].reductionFactor;
  if (factorValue < 2)
    reportFatal(kSourceUnit, __LINE__, "Attempt to reduce by a factor of less than 2");
  const unsigned factor = static_cast<unsigned>(factorValue);
  if (factor > q) reportFatal(kSourceUnit, __LINE__, "Attempt to reduce by too large of a factor");
  const unsigned slop = q % factor;
  {
    LogEntry entry(3);
    if (entry) {
      entry.stream() << "GPU - " << "reduction factor: " << factor << "slop factor: " << slop;
    }
  }

  unsigned newSize[2] = {run.currentSize[0], run.currentSize[1]};
  newSize[a] = (q / factor) * tgt;

  TextureHandle src = run.current == -1 ? run.source : run.buffers[run.current];
  const int dstIndex = (run.current + 1) % 2;
  if (run.buffers[dstIndex] == nullptr) {
    run.buffers[dstIndex] = runtime_->getReductionTempBuffer(
        static_cast<unsigned>(dstIndex), newSize[0], newSize[1], run.components);
  }
  TextureHandle dst = run.buffers[dstIndex];

  // Main draw: output element k along the axis combines elements j of the
  // k-th group of `factor` source elements, j = 0 .. factor - 1. Groups lie
  // at one pitch along the whole axis when there is no slop (pitch factor)
  // or one group per block (pitch q), and one draw reads them all exactly.
  // Otherwise each block of q leaves its last `slop` elements to the slop
  // draw, and one draw per block keeps the pitch exact: a single draw
  // stretched over the blocks would drift up to (groups - 1) / groups of a
  // texel within a block, and the back end's sampling nudge on top of that
  // reads the next texel once blocks hold many groups.
  globalSamplers_.assign({src, src});
  globalOutputs_.assign({dst});
  globalInterpolants_.resize(factor);
  run.currentSize[a] = newSize[a];
  const unsigned groups = q / factor;  // outputs per block
  const bool onePitch = slop == 0 || groups == 1;
  const unsigned blocks = onePitch ? 1 : tgt;
  const unsigned outputsPerDraw = newSize[a] / blocks;
  const unsigned readPerDraw = onePitch ? cur : groups * factor;
  for (unsigned b = 0; b < blocks; ++b) {
    const unsigned first = b * q;  // 0 when there is one draw
    for (unsigned j = 0; j < factor; ++j) {
      axisInterpolant(context_, src, a, outputsPerDraw, other, first + j,
                      first + readPerDraw + j, other, &globalInterpolants_[j]);
    }
    axisRegion(context_, dst, a, b * outputsPerDraw, (b + 1) * outputsPerDraw, other,
               &outputRegion_);
    runTechnique(techniques_[chosen]);
  }

  if (slop != 0) {
    // The last `slop` elements of every block of q, which the main draw did
    // not read, go into slopBuffer: one texel per target element.
    if (run.slopBuffer == nullptr) {
      const unsigned width = a == 0 ? tgt : other;
      const unsigned height = a == 0 ? other : tgt;
      run.slopBuffer = runtime_->getReductionTempBuffer(2, width, height, run.components);
    }
    if (run.pendingSlop == 0 && slop == 1) {
      // Copy: target element t takes element t q + q - 1.
      context_->setPassPixelShader(context_->copyPixelShader());
      context_->setPassSampler(0, src);
      GPUInterpolant interpolant;
      axisInterpolant(context_, src, a, tgt, other, q - 1, cur + q - 1, other, &interpolant);
      context_->setPassTarget(0, run.slopBuffer);
      axisRegion(context_, run.slopBuffer, a, 0, tgt, other, &outputRegion_);
      context_->drawCoveringTriangle(&outputRegion_, &interpolant, 1);
    } else {
      // Reduce the leftovers, and with an earlier slop draw on this axis
      // also the slopBuffer's own value (sampled while rendered into).
      const bool accumulate = run.pendingSlop != 0;
      globalSamplers_.assign({src, accumulate ? run.slopBuffer : src});
      globalOutputs_.assign({run.slopBuffer});
      globalInterpolants_.resize(accumulate ? slop + 1 : slop);
      for (unsigned i = 0; i < slop; ++i) {
        const unsigned k = q - slop + i;  // target element t reads element t q + k
        axisInterpolant(context_, src, a, tgt, other, k, cur + k, other,
                        &globalInterpolants_[i]);
      }
      if (accumulate) {
        axisInterpolant(context_, run.slopBuffer, a, tgt, other, 0, tgt, other,
                        &globalInterpolants_[slop]);
      }
      axisRegion(context_, run.slopBuffer, a, 0, tgt, other, &outputRegion_);
      reduceByFactor(static_cast<int>(accumulate ? slop + 1 : slop));
    }
    ++run.pendingSlop;
  }
  run.current = dstIndex;
}

void GPUKernel::finishAxis(ReductionRun& run) {
  if (run.pendingSlop == 0) return;
  const unsigned a = run.axis;
  TextureHandle result = run.buffers[run.current];
  const unsigned c = run.currentSize[a];
  const unsigned d = run.currentSize[1 - a];
  globalSamplers_.assign({result, run.slopBuffer});
  globalOutputs_.assign({result});
  globalInterpolants_.resize(2);
  axisInterpolant(context_, result, a, c, d, 0, c, d, &globalInterpolants_[0]);
  axisInterpolant(context_, run.slopBuffer, a, c, d, 0, c, d, &globalInterpolants_[1]);
  axisRegion(context_, result, a, 0, c, d, &outputRegion_);
  reduceByFactor(2);
  run.pendingSlop = 0;
}

void GPUKernel::finalCopy(ReductionRun& run) {
  TextureHandle result = run.current == -1 ? run.source : run.buffers[run.current];
  const unsigned width = run.targetSize[0];
  const unsigned height = run.targetSize[1];
  context_->setPassPixelShader(context_->copyPixelShader());
  context_->setPassSampler(0, result);
  context_->setPassTarget(0, run.target);
  GPUInterpolant interpolant;
  context_->rectInterpolant(result, width, height, 0, width, 0, height, &interpolant);
  context_->rectOutputRegion(run.target, 0, width, 0, height, &outputRegion_);
  context_->drawCoveringTriangle(&outputRegion_, &interpolant, 1);
  context_->closePassBatch();
  clearArguments();
}

void GPUKernel::reduceByFactor(int factor) {
  if (factor < 2)
    reportFatal(kSourceUnit, __LINE__, "Attempt to reduce by a factor of less than 2");
  if (static_cast<std::size_t>(factor - 2) >= techniques_.size())
    reportFatal(kSourceUnit, __LINE__, "Attempt to reduce by too large of a factor");
  context_->noteSubdomainOutput(false);
  context_->noteTranslatingTechnique(false);
  runTechnique(techniques_[static_cast<std::size_t>(factor - 2)]);
}

}  // namespace vireo
