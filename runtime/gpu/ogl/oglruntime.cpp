/*
 * Starts the OpenGL runtime by choosing between two vendor-specific contexts. create calls
 * startUp, which opens a temporary window to obtain a current context, reads the driver's strings
 * and passes them to chooseOGLFlavour. Only after that window is gone is the lasting context
 * created and handed to initialize. With no usable flavour, startUp logs the missing extensions
 * and create returns null.
 */
#include "runtime/gpu/ogl/oglruntime.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/gl/glapi.h"
#include "runtime/backends.h"
#include "runtime/gpu/ogl/nvcontext.h"
#include "runtime/gpu/ogl/oglfunc.h"
#include "runtime/gpu/ogl/oglwindow.h"
#include "runtime/log.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "oglruntime";

std::string glText(GLenum name) {
  // GL returns null when it cannot supply the string, and a std::string must not be built from
  // null.
  const auto text = reinterpret_cast<const char*>(glGetString(name));
  return text != nullptr ? text : "";
}
}  // namespace

OGLFlavour chooseOGLFlavour(bool nv, bool ati, const char* vendor, const char* renderer) {
  if (nv && ati) {
    std::fprintf(stderr,
                 "Graphics Hardware is compatible with both\nATI and NV extensions.  Checking "
                 "vendor strings.\n");
    // Both flags are replaced by what the vendor string says, so the extension results no longer
    // count from here: "ATI Technologies Inc." leaves only ati set.
    nv = isNVIDIAVendor(vendor);
    ati = isATIVendor(vendor);
    if (nv && ati) VXR_FATAL("Hardware cannot be both ATI and NV\n");
    if (!nv && !ati) {
      std::fprintf(stderr, "Unfamiliar hardware \"%s\"\n  Defaulting to ATI...",
                   renderer != nullptr ? renderer : "");
      ati = true;
    }
  }
  if (nv) return OGLFlavour::NVIDIA;
  if (ati) return OGLFlavour::ATI;
  return OGLFlavour::None;
}

OGLRuntime* OGLRuntime::create() {
  std::unique_ptr<OGLRuntime> runtime(new OGLRuntime());
  // On failure the unique_ptr deletes the half-started runtime; on success release passes
  // ownership to the caller.
  if (!runtime->startUp()) return nullptr;
  return runtime.release();
}

bool OGLRuntime::startUp() {
  // Declared outside the block because it must outlive the probe window, while the strings read
  // inside are used only as long as the probe's context exists.
  OGLFlavour flavour;
  {
    // The probe window's construction makes a GL context current and loads
    // the entry points; a driver without the basic extensions ends there.
    OGLWindow probe;
    const auto vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const auto renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    flavour = chooseOGLFlavour(hasNVExtensions(), hasATIExtensions(), vendor, renderer);
    if (flavour == OGLFlavour::None) {
      // Say what is missing, so that the fallback can be acted on.
      const auto extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
      LogEntry entry(0);
      if (entry) {
        entry.stream() << "GPU - The OpenGL driver lacks extensions of both flavours: NVIDIA needs "
                       << missingNVExtensions(extensions) << "; ATI needs "
                       << missingATIExtensions(extensions);
      }
    }
    // The probe window is destroyed whatever the outcome: nothing uses it.
  }
  if (flavour == OGLFlavour::None) return false;
  // The casts give both branches one common type, which the conditional operator needs for two
  // different context classes.
  GPUContext* context = flavour == OGLFlavour::NVIDIA
                            ? static_cast<GPUContext*>(NVContext::create())
                            : static_cast<GPUContext*>(ATIContext::create());
  return initialize(context);
}

DeviceDescription OGLRuntime::describeDevice() {
  DeviceDescription description;
  // Without a context there are no GL strings to read, so the description keeps its default
  // values.
  if (getContext() == nullptr) return description;
  description.kernelTarget = bestKernelTarget({"arb", "fp30", "fp40"});
  description.renderer = glText(GL_RENDERER);
  description.vendor = glText(GL_VENDOR);
  description.driverVersion = glText(GL_VERSION);
  description.software = isSoftwareRenderer(description.renderer);
  return description;
}

Runtime* createOGLRuntime(void*) { return OGLRuntime::create(); }

}  // namespace vireo
