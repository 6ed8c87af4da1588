/*
 * Describes the runtime in use by merging two sources, its registry entry and the device's own
 * description, into one RuntimeInfo.
 */
#include "bench/runinfo.h"

#include "runtime/backends.h"
#include "vireo/vxr.h"

namespace kestrel {

RuntimeInfo describeRuntime(const std::string& requested) {
  // Comes first because the lookup below reports the back end of this instance; null stands for no
  // request.
  vireo::Runtime* runtime =
      vireo::Runtime::instance(requested.empty() ? nullptr : requested.c_str());
  const vireo::BackEnd& backEnd = *vireo::instanceBackEnd();
  const vireo::DeviceDescription device = runtime->describeDevice();
  RuntimeInfo info;
  info.used = backEnd.name;
  info.graphicsDevice = backEnd.graphicsDevice;
  info.kernelTarget = device.kernelTarget;
  info.renderer = device.renderer;
  info.vendor = device.vendor;
  info.version = device.driverVersion;
  info.software = device.software;
  return info;
}

}  // namespace kestrel
