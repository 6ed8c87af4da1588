// What each shader profile of the Direct3D 9 stand-in allows: its opcodes
// (as the opcode table says), register files, swizzles and instruction
// slots, and what each opcode reads and is called (the validation that
// applies them lives in d3d9shadervalidate.cpp).
#include <cstdint>

#include "platform/d3d9/shader/d3d9shadercode.h"
#include "platform/d3d9/shader/d3d9shaderrules.h"

namespace kestrel_platform {
namespace shadercode {

// A value outside the enumeration gives false, which registerCount relies on to refuse unknown
// profiles.
bool isPixelProfile(Profile profile) {
  return profile == Profile::PS_2_0 || profile == Profile::PS_2_X || profile == Profile::PS_3_0;
}

unsigned sourceCount(Opcode op) {
  const OpcodeInfo* info = opcodeInfo(op);
  return info ? info->sources : 0;
}

const char* mnemonic(Opcode op) {
  const OpcodeInfo* info = opcodeInfo(op);
  return info ? info->mnemonic : "unknown";
}

// Returns a count, not the highest number: 12 temporaries are r0 to r11. Vertex and pixel profiles
// are answered separately because the same file differs between them, as with Input, which has 16
// registers in vs_1_1 and 10 in ps_3_0.
unsigned registerCount(Profile profile, RegFile file) {
  if (profile == Profile::VS_1_1) {
    switch (file) {
      case RegFile::Temp: return 12;
      case RegFile::Input: return 16;
      case RegFile::Const: return 96;
      case RegFile::PositionOut: return 1;
      case RegFile::TexcoordOut: return 8;
      case RegFile::ColorAttrOut: return 2;
      default: return 0;
    }
  }
  // Stops a profile outside the enumeration, which would otherwise get the ps_2_x counts below.
  if (!isPixelProfile(profile)) return 0;
  const bool ps30 = profile == Profile::PS_3_0;
  switch (file) {
    case RegFile::Temp: return profile == Profile::PS_2_0 ? 12 : 32;
    case RegFile::Input: return ps30 ? 10 : 2;
    case RegFile::Const: return ps30 ? 224 : 32;
    // ps_3_0 has no t# file; its inputs are the ten v# registers instead.
    case RegFile::Texture: return ps30 ? 0 : 8;
    case RegFile::Sampler: return 16;
    case RegFile::ColorOut: return 4;
    case RegFile::DepthOut: return 1;
    default: return 0;
  }
}

bool hasOpcode(Profile profile, Opcode op) {
  const OpcodeInfo* info = opcodeInfo(op);
  if (!validProfile(profile) || info == nullptr) return false;
  switch (info->profiles) {
    case OpcodeProfiles::Nowhere: return false;
    case OpcodeProfiles::Pixel: return isPixelProfile(profile);
    case OpcodeProfiles::Every: return true;
  }
  return false;
}

bool swizzleAllowed(Profile profile, std::uint8_t swizzle) {
  if (!validProfile(profile)) return false;
  if (profile != Profile::PS_2_0) return true;
  // Two bits per component, x lowest: 0xC9 is 11 00 10 01, so x reads 1 (y), y reads 2 (z), z
  // reads 0 (x) and w reads 3 (w), giving .yzxw.
  return swizzle == kIdentitySwizzle || isReplicate(swizzle) || swizzle == 0xC9 /* .yzxw */ ||
         swizzle == 0xD2 /* .zxyw */ || swizzle == 0x1B /* .wzyx */;
}

unsigned maxInstructions(Profile profile) {
  switch (profile) {
    case Profile::VS_1_1: return 128;
    case Profile::PS_2_0: return 96;  // 64 arithmetic + 32 texture
    case Profile::PS_2_X:
    case Profile::PS_3_0: return 512;
  }
  // An unknown profile gets no instruction slots.
  return 0;
}
}  // namespace shadercode
}  // namespace kestrel_platform
