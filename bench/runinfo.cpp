/*
 * Finds out which back end a run really uses and describes it. describeRuntime asks vireo for the
 * runtime, reports plain "cpu" when there is no GPU runtime with a context, and otherwise adds the
 * best kernel target and the driver's strings.
 */
#include "bench/runinfo.h"

#include <cstdlib>

#include "bench/shadertexts.h"
#include "runtime/gpu/gpuruntime.h"
#include "vireo/vxr.h"

namespace kestrel {
bool isSoftwareRenderer(const std::string& renderer) {
  // Matches a part of the renderer string, case included, so extra text around "llvmpipe" does not
  // matter.
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "SwiftShader"}) {
    if (renderer.find(name) != std::string::npos) return true;
  }
  return false;
}

RuntimeInfo describeRuntime(const std::string& requested) {
  vireo::Runtime* runtime =
      vireo::Runtime::instance(requested.empty() ? nullptr : requested.c_str());
  RuntimeInfo info;
  auto* gpu = dynamic_cast<vireo::GPURuntime*>(runtime);
  if (gpu == nullptr || gpu->getContext() == nullptr) {
    info.used = "cpu";
    info.kernelTarget = "cpu";
    return info;
  }
  const char* env = std::getenv("VXR_RUNTIME");
  info.used = !requested.empty() ? requested : (env != nullptr ? env : "");
  // The same choice a kernel makes: the best-ranked target of its table.
  int best = -1;
  // On equal ranks the earlier target stays, and a rank of -1 or less is never chosen.
  for (const char* target : kGPUTargets) {
    const int rank = gpu->getContext()->rankTargetName(target);
    if (rank > best) {
      best = rank;
      info.kernelTarget = target;
    }
  }
  const DriverStrings driver = driverStrings(gpu, info.used);
  info.renderer = driver.renderer;
  info.vendor = driver.vendor;
  info.version = driver.version;
  info.software = isSoftwareRenderer(info.renderer);
  return info;
}

}  // namespace kestrel
