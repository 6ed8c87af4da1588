// Programs as Direct3D 9 shader tokens, the format the Direct3D 9 runtime
// and drivers read. Every token is 32 bits:
// - version: 0xFFFF (pixel) or 0xFFFE (vertex) in bits 31-16, the major
//   version in bits 15-8, the minor in bits 7-0 (ps_2_x is 2.1);
// - instruction: the opcode in bits 15-0 and, from shader model 2 on, the
//   number of tokens after it in bits 27-24;
// - parameter (bit 31 set): the register number in bits 10-0 and its type
//   split over bits 30-28 (low three bits) and 12-11 (high two bits);
//   a destination adds the write mask in bits 19-16 and the result
//   modifiers (saturate 1, partial precision 2, centroid 4) in bits 23-20;
//   a source adds the swizzle in bits 23-16 (two bits per component, x
//   first) and the source modifier in bits 27-24;
// - dcl: a declaration token (bit 31 set; the usage in bits 4-0 and its
//   index in bits 19-16, or a sampler's texture type in bits 30-27), then
//   the declared register as a destination;
// - def: the destination, then the four values' bit patterns;
// - texkill: its register as a destination with the full mask (it began
//   as a ps_1_x instruction on a destination t#);
// - end: 0x0000FFFF.
// Declarations and definitions come first, grouped as D3DX writes them
// (checked against Wine's d3dx9_43): the input declarations, then the
// sampler declarations and the constant definitions, the definitions
// before the samplers in shader model 3 and after them in shader model 2;
// then the other instructions, each group in program order. The device
// reads every dcl and def before any instruction, so the grouping changes
// nothing; it makes the tokens comparable with D3DX's byte for byte.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/shader/d3d9shadercode.h"
#include "platform/d3d9/shader/d3d9shaderrules.h"

namespace kestrel_platform {
namespace shadercode {
namespace {

constexpr std::uint32_t kParameterBit = 0x80000000u;
constexpr unsigned kLengthShift = 24;
constexpr unsigned kMaskShift = 16;
constexpr unsigned kResultModifierShift = 20;
constexpr unsigned kSwizzleShift = 16;
constexpr unsigned kSourceModifierShift = 24;
constexpr unsigned kUsageIndexShift = 16;
constexpr unsigned kTextureTypeShift = 27;

std::uint32_t versionToken(Profile profile) {
  switch (profile) {
    case Profile::VS_1_1: return 0xFFFE0101u;
    case Profile::PS_2_0: return 0xFFFF0200u;
    case Profile::PS_2_X: return 0xFFFF0201u;
    case Profile::PS_3_0: return 0xFFFF0300u;
  }
  return 0;
}

// The D3DSIO_ opcode number (the opcode table's token column).
std::uint32_t opcodeNumber(Opcode op) {
  const OpcodeInfo* info = opcodeInfo(op);
  return info ? info->token : 0;
}

// The D3DSPR_ register types.
std::uint32_t registerType(RegFile file) {
  switch (file) {
    case RegFile::Temp: return 0;
    case RegFile::Input: return 1;
    case RegFile::Const: return 2;
    case RegFile::Texture: return 3;
    case RegFile::PositionOut: return 4;  // RASTOUT, number 0 is the position
    case RegFile::ColorAttrOut: return 5;
    case RegFile::TexcoordOut: return 6;
    case RegFile::ColorOut: return 8;
    case RegFile::DepthOut: return 9;
    case RegFile::Sampler: return 10;
  }
  return 0;
}

std::uint32_t registerBits(const Register& reg) {
  const std::uint32_t type = registerType(reg.file);
  return kParameterBit | (type & 0x7u) << 28 | (type >> 3) << 11 | (reg.number & 0x7FFu);
}

std::uint32_t destinationToken(const Destination& dest) {
  const std::uint32_t modifiers = (dest.saturate ? 1u : 0u) | (dest.partialPrecision ? 2u : 0u) |
                                  (dest.centroid ? 4u : 0u);
  return registerBits(dest.reg) | static_cast<std::uint32_t>(dest.mask & 0xFu) << kMaskShift |
         modifiers << kResultModifierShift;
}

// D3DSPSM_NEG 1, D3DSPSM_ABS 11, D3DSPSM_ABSNEG 12.
std::uint32_t sourceToken(const Source& src) {
  const std::uint32_t modifier = src.absolute ? (src.negate ? 12u : 11u) : (src.negate ? 1u : 0u);
  return registerBits(src.reg) | static_cast<std::uint32_t>(src.swizzle) << kSwizzleShift |
         modifier << kSourceModifierShift;
}

// The usages are D3DDECLUSAGE_POSITION 0, _TEXCOORD 5 and _COLOR 10; the
// texture types D3DSTT_2D 2, _CUBE 3 and _VOLUME 4. A ps_2_x "dcl t#" or
// "dcl v#" names no usage.
std::uint32_t declarationToken(const Instruction& in) {
  const std::uint32_t index = in.usageIndex << kUsageIndexShift;
  switch (in.usage) {
    case DclUsage::Plain: return kParameterBit;
    case DclUsage::Position: return kParameterBit | 0u | index;
    case DclUsage::Texcoord: return kParameterBit | 5u | index;
    case DclUsage::Color: return kParameterBit | 10u | index;
    case DclUsage::Sampler2D: return kParameterBit | 2u << kTextureTypeShift;
    case DclUsage::SamplerCube: return kParameterBit | 3u << kTextureTypeShift;
    case DclUsage::SamplerVolume: return kParameterBit | 4u << kTextureTypeShift;
  }
  return kParameterBit;
}

bool declaresSampler(const Instruction& in) {
  return in.op == Opcode::Dcl &&
         (in.usage == DclUsage::Sampler2D || in.usage == DclUsage::SamplerCube ||
          in.usage == DclUsage::SamplerVolume);
}

// Which group of the token stream an instruction goes in, 0 to 3.
int group(Profile profile, const Instruction& in) {
  if (in.op == Opcode::Dcl && !declaresSampler(in)) return 0;
  const bool shaderModel3 = profile == Profile::PS_3_0;
  if (in.op == Opcode::Def) return shaderModel3 ? 1 : 2;
  if (declaresSampler(in)) return shaderModel3 ? 2 : 1;
  return 3;
}

// The operand tokens of `in`, laid out as its kind has them (an opcode
// outside the table, in no valid program, as an arithmetic instruction).
void putOperands(const Instruction& in, std::vector<std::uint32_t>& tokens) {
  const OpcodeInfo* info = opcodeInfo(in.op);
  switch (info ? info->kind : OpcodeKind::Vector) {
    case OpcodeKind::Declaration:
      tokens.push_back(declarationToken(in));
      tokens.push_back(destinationToken(in.dest));
      return;
    case OpcodeKind::Definition:
      tokens.push_back(destinationToken(in.dest));
      for (float value : in.values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        tokens.push_back(bits);
      }
      return;
    case OpcodeKind::Kill:
      tokens.push_back(registerBits(in.sources[0].reg) | 0xFu << kMaskShift);
      return;
    case OpcodeKind::Vector:
    case OpcodeKind::Scalar:
    case OpcodeKind::Sample:
    case OpcodeKind::End:
      tokens.push_back(destinationToken(in.dest));
      for (const Source& src : in.sources) tokens.push_back(sourceToken(src));
      return;
  }
}

}  // namespace

std::vector<std::uint32_t> encodeTokens(const Program& program) {
  std::vector<std::uint32_t> tokens = {versionToken(program.profile)};
  // Shader model 1 leaves the instruction length at 0.
  const bool lengths = program.profile != Profile::VS_1_1;
  const auto put = [&](const Instruction& in) {
    const std::size_t head = tokens.size();
    tokens.push_back(0);
    putOperands(in, tokens);
    const auto length = static_cast<std::uint32_t>(tokens.size() - head - 1);
    tokens[head] = opcodeNumber(in.op) | (lengths ? length << kLengthShift : 0u);
  };
  for (int g = 0; g < 4; ++g) {
    for (const Instruction& in : program.instructions) {
      if (group(program.profile, in) == g) put(in);
    }
  }
  tokens.push_back(opcodeNumber(Opcode::End));
  return tokens;
}

}  // namespace shadercode
}  // namespace kestrel_platform
