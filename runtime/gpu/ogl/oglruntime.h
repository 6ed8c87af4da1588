// The OpenGL back end's runtime: a GPU runtime whose start-up finds out
// which vendor's extension set the driver offers and hands the matching
// context to the GPU runtime.
#ifndef VIREO_RUNTIME_GPU_OGL_OGLRUNTIME_H
#define VIREO_RUNTIME_GPU_OGL_OGLRUNTIME_H

#include "runtime/gpu/gpuruntime.h"

namespace vireo {

enum class OGLFlavour { None, NVIDIA, ATI };

// The flavour for a driver offering the NVIDIA and/or ATI extension sets.
// When both are offered the vendor string decides, after the message
// "Graphics Hardware is compatible with both ..."; a vendor naming both is
// fatal, one naming neither gets "Unfamiliar hardware ..." (with the
// renderer string) and the ATI flavour. Messages go to standard error.
OGLFlavour chooseOGLFlavour(bool nvExtensions, bool atiExtensions, const char* vendor,
                            const char* renderer);

class OGLRuntime : public GPURuntime {
 public:
  // A runtime with a started OpenGL context, or null when the driver offers
  // neither extension set (the front end then falls back to the CPU).
  static OGLRuntime* create();

  // Probes the driver through a temporary hidden window, creates the NVIDIA
  // or ATI context and hands it to the GPU runtime. False when neither
  // extension set is present; no context was made then.
  virtual bool startUp();

  // The driver's GL_RENDERER, GL_VENDOR and GL_VERSION, read in the back
  // end's context (current on the program's thread from the start-up on),
  // and the best of the OpenGL targets ("arb", "fp30", "fp40").
  DeviceDescription describeDevice() override;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_OGL_OGLRUNTIME_H
