// The runtime of the GPU back ends: owns the context, makes GPU kernels,
// streams and iterators, and keeps the scratch textures reductions reuse.
#ifndef VIREO_RUNTIME_GPU_GPURUNTIME_H
#define VIREO_RUNTIME_GPU_GPURUNTIME_H

#include <initializer_list>
#include <memory>
#include <string>

#include "runtime/gpu/gpubase.h"
#include "vireo/vxr.h"

namespace vireo {

class GPURuntime : public Runtime {
 public:
  GPURuntime() = default;
  // Makes a GPUKernel set up from the table; a kernel that cannot be set up
  // ends the program ("Unable to allocate a kernel, exiting.").
  Kernel* newKernel(KernelTargetTable table) override;
  // A GPU stream; failure ends the program ("Unable to allocate a stream,
  // exiting.").
  Stream* newStream(unsigned fieldCount, const int* fieldTypes, unsigned dims,
                    const unsigned* extents) override;
  // A GPU iterator; failure ends the program ("Unable to allocate an
  // iterator, exiting.").
  Iter* newIter(int type, unsigned dims, const unsigned* extents, const float* ranges) override;
  // The context's finish: returns when the device has done every draw and
  // transfer issued so far.
  void finish() override;
  // Empty: the core knows no device; each GPU back end's runtime describes
  // its own.
  DeviceDescription describeDevice() override;
  // Destroys the scratch textures and then the context.
  ~GPURuntime() override;
  GPURuntime(const GPURuntime&) = delete;
  GPURuntime& operator=(const GPURuntime&) = delete;

  // Takes ownership of the context; called once by the back end's start-up.
  // A null context ends the program ("No context provided for gpu runtime.").
  bool initialize(GPUContext* context);
  GPUContext* getContext() const { return context_.get(); }

  // Scratch texture `index` (0, 1 or 2) of at least width x height texels
  // and `components` components. Each measure only ever grows; a request
  // that fits returns the same texture.
  TextureHandle getReductionTempBuffer(unsigned index, unsigned width, unsigned height,
                                       unsigned components);
  // The 1x1 texture for a reduction's final value, with at least
  // `components` components.
  TextureHandle getReductionTargetBuffer(unsigned components);
  // The largest texture width or height the context accepts, found once by
  // asking it (acceptsTextureExtent holds for every extent up to a limit).
  unsigned getMaxTextureExtent();

 protected:
  // The one of `targets` (the targets the back end knows) that the context
  // ranks highest, as a kernel offering all of them picks; empty when the
  // context runs none of them, or before there is a context.
  std::string bestKernelTarget(std::initializer_list<const char*> targets);

 private:
  std::unique_ptr<GPUContext> context_;  // destroyed after the textures it made
  TextureHandle tempBuffer_[3] = {nullptr, nullptr, nullptr};
  unsigned tempWidth_[3] = {0, 0, 0};
  unsigned tempHeight_[3] = {0, 0, 0};
  unsigned tempComponents_[3] = {0, 0, 0};
  TextureHandle targetBuffer_ = nullptr;
  unsigned targetComponents_ = 0;
  unsigned maxTextureExtent_ = 0;  // 0 until first asked
};

// Whether a renderer string names a software renderer (llvmpipe, softpipe,
// swrast, SwiftShader).
bool isSoftwareRenderer(const std::string& renderer);

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPURUNTIME_H
