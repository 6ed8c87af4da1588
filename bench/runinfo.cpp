#include "bench/runinfo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "bench/shadertexts.h"
#include "platform/gl/egldisplay.h"
#include "runtime/gpu/gpuruntime.h"
#include "vireo/vxr.h"

namespace kestrel {
namespace {

std::string glString(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

bool isSoftwareRenderer(const std::string& renderer) {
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
  for (const char* target : kGPUTargets) {
    const int rank = gpu->getContext()->rankTargetName(target);
    if (rank > best) {
      best = rank;
      info.kernelTarget = target;
    }
  }
  // Every context of the process shares one display, so the root context
  // names the driver the back end draws with; the back end's current
  // context is made current again afterwards.
  kestrel_platform::CurrentContextRestorer restore;
  if (kestrel_platform::makeRootContextCurrent()) {
    info.renderer = glString(GL_RENDERER);
    info.vendor = glString(GL_VENDOR);
    info.version = glString(GL_VERSION);
  }
  info.software = isSoftwareRenderer(info.renderer);
  return info;
}

MachineInfo describeMachine() {
  MachineInfo m;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) m.cpuModel = line.substr(line.find_first_not_of(' ', colon + 1));
      break;
    }
  }
  m.cores = std::thread::hardware_concurrency();
  utsname u{};
  if (uname(&u) == 0) m.os = std::string(u.sysname) + " " + u.release + " " + u.machine;
  return m;
}

std::string currentDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace kestrel
