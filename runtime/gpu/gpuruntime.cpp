/*
 * Creates the GPU objects through their factories, treating a null result as fatal, and answers
 * questions about the context. initialize has to run first, because the texture and extent methods
 * use the context without testing for it; finish, bestKernelTarget and the destructor cope with
 * its absence. The reduction textures and the extent limit are obtained on first request and then
 * kept for later calls.
 */
#include "runtime/gpu/gpuruntime.h"

#include <algorithm>

#include "runtime/gpu/gpuiterator.h"
#include "runtime/gpu/gpukernel.h"
#include "runtime/gpu/gpustream.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "gpuruntime";
}

bool GPURuntime::initialize(GPUContext* context) {
  if (context == nullptr)
    VXR_FATAL("No context provided for gpu runtime.");
  context_.reset(context);
  return true;
}

GPURuntime::~GPURuntime() {
  // The textures go first, while the context that made them still exists; the context_ member is
  // destroyed only after this body has run.
  if (context_ != nullptr) {
    for (TextureHandle& t : tempBuffer_) context_->destroyTexture(t);
    context_->destroyTexture(targetBuffer_);
  }
}

Kernel* GPURuntime::newKernel(KernelTargetTable table) {
  Kernel* kernel = GPUKernel::create(this, table);
  if (kernel == nullptr) VXR_FATAL("Unable to allocate a kernel, exiting.");
  return kernel;
}

Stream* GPURuntime::newStream(unsigned fieldCount, const int* fieldTypes, unsigned dims,
                              const unsigned* extents) {
  Stream* stream = GPUStream::create(this, fieldCount, fieldTypes, dims, extents);
  if (stream == nullptr) VXR_FATAL("Unable to allocate a stream, exiting.");
  return stream;
}

Iter* GPURuntime::newIter(int type, unsigned dims, const unsigned* extents, const float* ranges) {
  // Iterator extents are checked as signed values: one that does not fit an
  // int shows as negative and is refused by the iterator's own checks.
  int signedExtents[4] = {0, 0, 0, 0};
  // The bound of 4 protects the local array only; dims is passed on as given.
  for (unsigned i = 0; i < dims && i < 4; ++i) signedExtents[i] = static_cast<int>(extents[i]);
  Iter* iter = GPUIterator::create(this, type, dims, signedExtents, ranges);
  if (iter == nullptr)
    VXR_FATAL("Unable to allocate an iterator, exiting.");
  return iter;
}

void GPURuntime::finish() {
  if (context_) context_->finish();
}

DeviceDescription GPURuntime::describeDevice() { return DeviceDescription(); }

std::string GPURuntime::bestKernelTarget(std::initializer_list<const char*> targets) {
  std::string best;
  if (!context_) return best;
  // Starting at -1 lets a target of rank 0 win and leaves out negative ranks. The strict
  // comparison below keeps the earlier target when two rank equally.
  int bestRank = -1;
  for (const char* target : targets) {
    const int rank = context_->rankTargetName(target);
    if (rank > bestRank) {
      bestRank = rank;
      best = target;
    }
  }
  return best;
}

bool isSoftwareRenderer(const std::string& renderer) {
  // The names are matched as case-sensitive substrings, so one may stand anywhere in a longer
  // renderer string.
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "SwiftShader"}) {
    if (renderer.find(name) != std::string::npos) return true;
  }
  return false;
}

TextureHandle GPURuntime::getReductionTempBuffer(unsigned index, unsigned width, unsigned height,
                                                 unsigned components) {
  if (index >= 3) VXR_FATAL("Invalid reduction temp buffer requested.");
  // All four conditions must hold for reuse. Otherwise the old texture is destroyed, so a handle
  // obtained earlier for this index, and the texels behind it, must not be used after a call that
  // asks for more.
  if (tempBuffer_[index] != nullptr && tempWidth_[index] >= width &&
      tempHeight_[index] >= height && tempComponents_[index] >= components) {
    return tempBuffer_[index];
  }
  context_->destroyTexture(tempBuffer_[index]);
  tempBuffer_[index] = nullptr;
  // Growing each measure on its own stops alternating requests from reallocating: a 256 x 4
  // texture asked for 16 x 64 becomes 256 x 64, which then fits both.
  tempWidth_[index] = std::max(tempWidth_[index], width);
  tempHeight_[index] = std::max(tempHeight_[index], height);
  tempComponents_[index] = std::max(tempComponents_[index], components);
  // Component counts start at 1 and the format values at 0, hence the subtraction.
  tempBuffer_[index] = context_->makeTexture(tempWidth_[index], tempHeight_[index],
                                             static_cast<TextureFormat>(tempComponents_[index] - 1));
  if (tempBuffer_[index] == nullptr)
    VXR_FATAL("Failed to allocate reduction temp buffer.");
  return tempBuffer_[index];
}

TextureHandle GPURuntime::getReductionTargetBuffer(unsigned components) {
  // targetComponents_ starts at 0, so the first request comes through here too. A later request
  // for fewer components keeps the wider texture.
  if (components > targetComponents_) {
    context_->destroyTexture(targetBuffer_);
    targetBuffer_ = nullptr;
  }
  if (targetBuffer_ == nullptr) {
    targetBuffer_ = context_->makeTexture(1, 1, static_cast<TextureFormat>(components - 1));
    targetComponents_ = components;
    if (targetBuffer_ == nullptr)
      VXR_FATAL("Failed to allocate reduction target buffer.");
  }
  return targetBuffer_;
}

unsigned GPURuntime::getMaxTextureExtent() {
  if (maxTextureExtent_ == 0) {
    // The largest accepted extent by bisection: lo is accepted, hi is not
    // (or is the largest value an unsigned holds).
    unsigned lo = 1, hi = ~0u;
    if (context_->acceptsTextureExtent(hi)) {
      lo = hi;
    }
    // Each round halves the gap, so about 32 questions suffice. With a limit of 2048 the search
    // ends at lo = 2048, hi = 2049. If the largest unsigned was accepted above, lo equals hi and
    // the loop does not run. Extent 1 is taken as accepted without asking.
    while (hi - lo > 1) {
      const unsigned mid = lo + (hi - lo) / 2;
      (context_->acceptsTextureExtent(mid) ? lo : hi) = mid;
    }
    maxTextureExtent_ = lo;
  }
  return maxTextureExtent_;
}

}  // namespace vireo
