// What the profile rules, the validation and the encoding of the Direct3D 9
// stand-in's shader programs share: the last value of each enumeration (for
// reading values from outside), the masks and swizzles with a meaning of
// their own, and two questions about them. Private to platform/d3d9/shader/.
#ifndef KESTREL_PLATFORM_D3D9_SHADER_D3D9SHADERRULES_H
#define KESTREL_PLATFORM_D3D9_SHADER_D3D9SHADERRULES_H

#include <cstdint>

#include "platform/d3d9/shader/d3d9shadercode.h"

namespace kestrel_platform {
namespace shadercode {

constexpr std::uint8_t kFullMask = 0xF;
constexpr std::uint8_t kDepthMask = 0x1;
constexpr std::uint8_t kIdentitySwizzle = 0xE4;
constexpr std::uint32_t kLastRegFile = static_cast<std::uint32_t>(RegFile::ColorAttrOut);
constexpr std::uint32_t kLastOpcode = static_cast<std::uint32_t>(Opcode::Texkill);
constexpr std::uint32_t kLastUsage = static_cast<std::uint32_t>(DclUsage::SamplerVolume);

// Whether `profile` is one of the Profile values (it may come from an
// encoding or a caller's cast).
inline bool validProfile(Profile profile) {
  const auto value = static_cast<std::uint32_t>(profile);
  return value >= static_cast<std::uint32_t>(Profile::VS_1_1) &&
         value <= static_cast<std::uint32_t>(Profile::PS_3_0);
}

// .xxxx, .yyyy, .zzzz or .wwww.
inline bool isReplicate(std::uint8_t swizzle) {
  return swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF;
}

}  // namespace shadercode
}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_D3D9_SHADER_D3D9SHADERRULES_H
