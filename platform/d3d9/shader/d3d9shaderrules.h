// What the profile rules, the validation and the encodings of the Direct3D 9
// stand-in's shader programs share: the facts of each opcode (from the
// table in d3d9shaderopcodes.h), the last value of each enumeration (for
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
constexpr std::uint32_t kLastUsage = static_cast<std::uint32_t>(DclUsage::SamplerVolume);

// The columns of the opcode table that name sets (d3d9shaderopcodes.h says
// what each means).
enum class OpcodeProfiles : std::uint8_t { Nowhere, Pixel, Every };
enum class OpcodeKind : std::uint8_t { End, Definition, Declaration, Vector, Scalar, Sample, Kill };
enum class OpcodeReads : std::uint8_t { None, Mask, X, XYZ, XYZW, Coordinate };

struct OpcodeInfo {
  const char* mnemonic;
  std::uint32_t token;
  unsigned sources;
  OpcodeProfiles profiles;
  OpcodeKind kind;
  OpcodeReads reads;
};

// The table's rows, at their Opcode values.
#define KESTREL_D3D9_OPCODE_INFO(name, mnemonic, token, sources, profiles, kind, reads, arb) \
  {mnemonic, token, sources, OpcodeProfiles::profiles, OpcodeKind::kind, OpcodeReads::reads},
inline constexpr OpcodeInfo kOpcodeInfo[] = {KESTREL_D3D9_EACH_OPCODE(KESTREL_D3D9_OPCODE_INFO)};
#undef KESTREL_D3D9_OPCODE_INFO

constexpr std::uint32_t kOpcodeCount = sizeof kOpcodeInfo / sizeof kOpcodeInfo[0];
constexpr std::uint32_t kLastOpcode = kOpcodeCount - 1;

// The row of `op`; null for a value outside the table (one read from an
// encoding or cast by a caller).
inline const OpcodeInfo* opcodeInfo(Opcode op) {
  const auto value = static_cast<std::uint32_t>(op);
  return value < kOpcodeCount ? &kOpcodeInfo[value] : nullptr;
}

// Checks a table can fail: a repeated mnemonic would make one row
// unreachable from the assembly text, a repeated token number would give two
// instructions one meaning in Direct3D's tokens, and a scalar instruction
// reads one component.
constexpr bool sameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}
constexpr bool opcodeTableIsConsistent() {
  for (std::uint32_t i = 0; i < kOpcodeCount; ++i) {
    const OpcodeInfo& row = kOpcodeInfo[i];
    if ((row.kind == OpcodeKind::Scalar) != (row.reads == OpcodeReads::X)) return false;
    for (std::uint32_t j = 0; j < i; ++j) {
      if (sameText(kOpcodeInfo[j].mnemonic, row.mnemonic)) return false;
      if (kOpcodeInfo[j].token == row.token) return false;
    }
  }
  return true;
}
static_assert(opcodeTableIsConsistent(),
              "KESTREL_D3D9_OPCODES: mnemonics and token numbers are unique, and exactly the "
              "Scalar rows read X");
static_assert(static_cast<std::uint32_t>(Opcode::End) == 0,
              "the word encoding's end word is 0: end is the table's first row");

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
