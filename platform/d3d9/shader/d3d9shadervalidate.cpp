// The validation of programs against the rules of their profile (the
// profile tables live in d3d9shaderprofile.cpp, the word encoding in
// d3d9shaderencoding.cpp).
//
// The rules follow Direct3D 9's published limits for each version, with the
// stand-in's own narrowing where the ARB translation needs it (noted where
// it applies):
// - Instructions: each in the profiles its row of the opcode table
//   (d3d9shaderopcodes.h) names.
// - Registers: vs_1_1 v0-v15, r0-r11, c0-c95, oPos, oT0-oT7, oD0-oD1;
//   ps_2_0 r0-r11, c0-c31, t0-t7, v0-v1, s0-s15, oC0-oC3, oDepth; ps_2_x as
//   ps_2_0 with r0-r31; ps_3_0 r0-r31, c0-c223, v0-v9, s0-s15, oC0-oC3,
//   oDepth. Inputs and constants are read-only, outputs write-only, and s#
//   is only the sampler operand of texld (and what dcl_2d/_cube/_volume
//   declare).
// - Modifiers: _sat on pixel profiles only, _pp on pixel profiles only,
//   _centroid only on input declarations of ps_2_x and ps_3_0; source
//   negation everywhere, _abs on ps_3_0 only.
// - Swizzles: ps_2_0 takes identity, the four replicates, .yzxw, .zxyw and
//   .wzyx; the other profiles take any. Scalar instructions (the table's
//   Scalar rows) read one component: their sources need a replicate swizzle.
// - Shader model 2 colour outputs (oC#) are written once each, by mov, with
//   the full mask, no modifier and a plain source; oC0 is always written and
//   oCn needs oC0..oCn-1. ps_3_0 writes oC# with any instruction and mask.
//   oDepth is scalar: written without a mask (encoded as mask .x) from
//   replicate swizzles, and in shader model 2 once, by mov, plainly.
// - texld writes a temporary with the full mask (ps_3_0 also accepts oC#
//   with the full mask: the benchmark's own texts sample straight into
//   oC0, which Direct3D's assembler would only take into a temporary); its
//   coordinate is t# or r# (shader model 2, no swizzle) or v# or r# (ps_3_0,
//   any swizzle), without modifier; its sampler is a declared s# taken as it is
//   (the stand-in does not swizzle fetched texels).
// - texkill takes t# or r# (shader model 2) or v# or r# (ps_3_0) as
//   written, and tests components x, y and z.
// - Declarations: def and dcl come before the first executable instruction;
//   a register is declared (or defined) once; inputs and samplers are
//   declared before use. Semantics: vs_1_1 inputs dcl_position (index 0) or
//   dcl_texcoordN, full mask; ps_3_0 inputs dcl_texcoordN or dcl_colorN,
//   any mask; ps_2_0 and ps_2_x inputs plain dcl, any mask. N is 0-7 for texture
//   coordinates and 0-1 for colours (the stand-in's interpolators), and a
//   semantic is declared once. The stand-in declares each register once,
//   where ps_3_0 would pack several semantics into one register. Reads of
//   input components a declaration's mask leaves out are not checked.
// - A temporary's component is written before it is read.
// - Limits (def and dcl excluded, every instruction one slot): vs_1_1 128;
//   ps_2_0 64 arithmetic and 32 texture instructions; ps_2_x and ps_3_0 512.
#include "platform/d3d9/shader/d3d9shadercode.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/d3d9/shader/d3d9shaderrules.h"

namespace kestrel_platform {
namespace shadercode {
namespace {

constexpr unsigned kTexcoordSemantics = 8;
constexpr unsigned kColorSemantics = 2;

const char* profileName(Profile profile) {
  switch (profile) {
    case Profile::VS_1_1: return "vs_1_1";
    case Profile::PS_2_0: return "ps_2_0";
    case Profile::PS_2_X: return "ps_2_x";
    case Profile::PS_3_0: return "ps_3_0";
  }
  return "an unknown profile";
}

bool shaderModel2Pixel(Profile profile) {
  return profile == Profile::PS_2_0 || profile == Profile::PS_2_X;
}

const char* filePrefix(RegFile file) {
  switch (file) {
    case RegFile::Temp: return "r";
    case RegFile::Input: return "v";
    case RegFile::Const: return "c";
    case RegFile::Texture: return "t";
    case RegFile::Sampler: return "s";
    case RegFile::ColorOut: return "oC";
    case RegFile::DepthOut: return "oDepth";
    case RegFile::PositionOut: return "oPos";
    case RegFile::TexcoordOut: return "oT";
    case RegFile::ColorAttrOut: return "oD";
  }
  return "?";
}

// oDepth and oPos are single registers, named without a number.
bool singleRegister(RegFile file) {
  return file == RegFile::DepthOut || file == RegFile::PositionOut;
}

std::string registerName(const Register& reg) {
  std::string name = filePrefix(reg.file);
  if (!singleRegister(reg.file) || reg.number != 0) name += std::to_string(reg.number);
  return name;
}

bool isOutput(RegFile file) {
  return file == RegFile::ColorOut || file == RegFile::DepthOut || file == RegFile::PositionOut ||
         file == RegFile::TexcoordOut || file == RegFile::ColorAttrOut;
}

unsigned selector(std::uint8_t swizzle, unsigned component) {
  return (swizzle >> (2 * component)) & 3u;
}

std::string swizzleText(std::uint8_t swizzle) {
  std::string text = ".";
  for (unsigned i = 0; i < 4; ++i) text += "xyzw"[selector(swizzle, i)];
  return text;
}

// isScalarOp and isTextureOp take opcodes of the table (validateInstruction
// refuses the others first).
bool isScalarOp(Opcode op) { return opcodeInfo(op)->kind == OpcodeKind::Scalar; }

// A texture instruction takes a texture slot of ps_2_0; the others take an
// arithmetic one (def and dcl take none).
bool isTextureOp(Opcode op) {
  switch (opcodeInfo(op)->kind) {
    case OpcodeKind::Sample:
    case OpcodeKind::Kill: return true;
    case OpcodeKind::Vector:
    case OpcodeKind::Scalar:
    case OpcodeKind::Definition:
    case OpcodeKind::Declaration:
    case OpcodeKind::End: return false;
  }
  return false;
}

std::string usageName(DclUsage usage) {
  switch (usage) {
    case DclUsage::Plain: return "dcl";
    case DclUsage::Position: return "dcl_position";
    case DclUsage::Texcoord: return "dcl_texcoord";
    case DclUsage::Color: return "dcl_color";
    case DclUsage::Sampler2D: return "dcl_2d";
    case DclUsage::SamplerCube: return "dcl_cube";
    case DclUsage::SamplerVolume: return "dcl_volume";
  }
  return "dcl";
}

bool isSamplerUsage(DclUsage usage) {
  return usage == DclUsage::Sampler2D || usage == DclUsage::SamplerCube ||
         usage == DclUsage::SamplerVolume;
}

// Whether `reg` exists in `profile`; the reason when it does not.
std::string checkRegister(Profile profile, const Register& reg) {
  if (static_cast<std::uint32_t>(reg.file) > kLastRegFile) {
    return "unknown register file " + std::to_string(static_cast<std::uint32_t>(reg.file));
  }
  const unsigned count = registerCount(profile, reg.file);
  if (count == 0) return registerName(reg) + " is not available in " + profileName(profile);
  if (reg.number < count) return "";
  std::string range = singleRegister(reg.file) ? std::string("only ") + filePrefix(reg.file)
                                               : registerName({reg.file, 0}) + " to " +
                                                     registerName({reg.file, count - 1});
  return registerName(reg) + " is out of range in " + profileName(profile) + " (" + range + ")";
}

// The modifiers any destination may carry in `profile`; centroid is left
// to the declarations.
std::string checkDestModifiers(Profile profile, const Instruction& in) {
  const Destination& dest = in.dest;
  if (dest.saturate && !isPixelProfile(profile)) {
    return std::string("_sat is not available in ") + profileName(profile);
  }
  if (dest.partialPrecision && !isPixelProfile(profile)) {
    return std::string("_pp is not available in ") + profileName(profile);
  }
  if (dest.centroid && in.op != Opcode::Dcl) {
    return "_centroid is only allowed on input declarations";
  }
  return "";
}

std::string checkMask(std::uint8_t mask) {
  if (mask == 0) return "empty write mask";
  if (mask > kFullMask) return "invalid write mask " + std::to_string(mask);
  return "";
}

// A source of an arithmetic instruction.
std::string checkSource(Profile profile, const Source& src) {
  std::string error = checkRegister(profile, src.reg);
  if (!error.empty()) return error;
  if (src.reg.file == RegFile::Sampler) {
    return registerName(src.reg) + " can only be the sampler operand of texld";
  }
  if (isOutput(src.reg.file)) return registerName(src.reg) + " is write-only";
  if (!swizzleAllowed(profile, src.swizzle)) {
    return "swizzle " + swizzleText(src.swizzle) + " is not allowed in " + profileName(profile);
  }
  if (src.absolute && profile != Profile::PS_3_0) {
    return std::string("_abs is not available in ") + profileName(profile);
  }
  return "";
}

bool plainSource(const Source& src) {
  return src.swizzle == kIdentitySwizzle && !src.negate && !src.absolute;
}

std::string checkArithmetic(Profile profile, const Instruction& in) {
  const Destination& dest = in.dest;
  const std::string name = registerName(dest.reg);
  std::string error = checkRegister(profile, dest.reg);
  if (!error.empty()) return error;
  switch (dest.reg.file) {
    case RegFile::Input:
    case RegFile::Const:
    case RegFile::Texture: return name + " is read-only";
    case RegFile::Sampler: return name + " can only be the sampler operand of texld";
    default: break;
  }
  error = checkMask(dest.mask);
  if (error.empty()) error = checkDestModifiers(profile, in);
  if (!error.empty()) return error;
  for (const Source& src : in.sources) {
    error = checkSource(profile, src);
    if (!error.empty()) return error;
  }
  const std::string op = mnemonic(in.op);
  if (isScalarOp(in.op)) {
    for (const Source& src : in.sources) {
      if (!isReplicate(src.swizzle)) {
        return op + " needs a replicate swizzle (.x, .y, .z or .w) on its sources";
      }
    }
  }
  const bool sm2 = shaderModel2Pixel(profile);
  if (dest.reg.file == RegFile::ColorOut && sm2) {
    if (in.op != Opcode::Mov) {
      return name + " can only be written by mov in " + profileName(profile);
    }
    if (dest.mask != kFullMask) return name + " takes no write mask in " + profileName(profile);
    if (dest.saturate || dest.partialPrecision) {
      return name + " is written without modifiers in " + profileName(profile);
    }
    if (!plainSource(in.sources[0])) {
      return "mov to " + name + " takes a source without swizzle or modifier in " +
             profileName(profile);
    }
  }
  if (dest.reg.file == RegFile::DepthOut) {
    if (dest.mask != kDepthMask) return "oDepth takes no write mask";
    for (const Source& src : in.sources) {
      if (!isReplicate(src.swizzle)) {
        return "writing oDepth needs a replicate swizzle (.x, .y, .z or .w) on every source";
      }
    }
    if (sm2) {
      if (in.op != Opcode::Mov) {
        return std::string("oDepth can only be written by mov in ") + profileName(profile);
      }
      if (dest.saturate || dest.partialPrecision) {
        return std::string("oDepth is written without modifiers in ") + profileName(profile);
      }
      if (in.sources[0].negate || in.sources[0].absolute) {
        return std::string("mov to oDepth takes a source without modifier in ") +
               profileName(profile);
      }
    }
  }
  return "";
}

std::string checkTexld(Profile profile, const Instruction& in) {
  const bool ps30 = profile == Profile::PS_3_0;
  const Destination& dest = in.dest;
  std::string error = checkRegister(profile, dest.reg);
  if (!error.empty()) return error;
  const bool destFile =
      dest.reg.file == RegFile::Temp || (ps30 && dest.reg.file == RegFile::ColorOut);
  if (!destFile || dest.mask != kFullMask) {
    return ps30 ? "texld writes r# or oC# with the full write mask"
                : "texld writes r# with the full write mask";
  }
  error = checkDestModifiers(profile, in);
  if (!error.empty()) return error;

  const Source& coord = in.sources[0];
  error = checkRegister(profile, coord.reg);
  if (!error.empty()) return error;
  const RegFile coordFile = ps30 ? RegFile::Input : RegFile::Texture;
  if (coord.reg.file != coordFile && coord.reg.file != RegFile::Temp) {
    return ps30 ? "texld coordinate must be v# or r#" : "texld coordinate must be t# or r#";
  }
  if (coord.negate || coord.absolute) return "texld coordinate takes no modifier";
  if (!ps30 && coord.swizzle != kIdentitySwizzle) {
    return std::string("texld coordinate takes no swizzle in ") + profileName(profile);
  }

  const Source& sampler = in.sources[1];
  error = checkRegister(profile, sampler.reg);
  if (!error.empty()) return error;
  if (sampler.reg.file != RegFile::Sampler) return "texld sampler operand must be s#";
  if (!plainSource(sampler)) return "texld sampler takes no swizzle or modifier";
  return "";
}

std::string checkTexkill(Profile profile, const Instruction& in) {
  const bool ps30 = profile == Profile::PS_3_0;
  const Source& src = in.sources[0];
  std::string error = checkRegister(profile, src.reg);
  if (!error.empty()) return error;
  const RegFile inputFile = ps30 ? RegFile::Input : RegFile::Texture;
  if (src.reg.file != inputFile && src.reg.file != RegFile::Temp) {
    return ps30 ? "texkill operand must be v# or r#" : "texkill operand must be t# or r#";
  }
  if (!plainSource(src)) return "texkill takes its operand without swizzle or modifier";
  return "";
}

std::string checkDef(Profile profile, const Instruction& in) {
  const Destination& dest = in.dest;
  std::string error = checkRegister(profile, dest.reg);
  if (!error.empty()) return error;
  if (dest.reg.file != RegFile::Const) return "def writes a constant register c#";
  if (dest.mask != kFullMask) return "def takes c# without a write mask";
  if (dest.saturate || dest.partialPrecision || dest.centroid) return "def takes no modifiers";
  for (float value : in.values) {
    if (!std::isfinite(value)) return "def value is not a finite number";
  }
  return "";
}

std::string checkUsageIndex(DclUsage usage, std::uint32_t index, unsigned limit) {
  if (index < limit) return "";
  return "usage index " + std::to_string(index) + " is out of range for " + usageName(usage) +
         " (0 to " + std::to_string(limit - 1) + ")";
}

std::string checkDcl(Profile profile, const Instruction& in) {
  const Destination& dest = in.dest;
  const std::string name = registerName(dest.reg);
  std::string error = checkRegister(profile, dest.reg);
  if (!error.empty()) return error;
  if (static_cast<std::uint32_t>(in.usage) > kLastUsage) {
    return "unknown declaration usage " + std::to_string(static_cast<std::uint32_t>(in.usage));
  }
  error = checkMask(dest.mask);
  if (error.empty()) error = checkDestModifiers(profile, in);
  if (!error.empty()) return error;
  if (dest.saturate) return "dcl takes no _sat";

  if (dest.reg.file == RegFile::Sampler) {
    if (!isSamplerUsage(in.usage) || in.usageIndex != 0) {
      return name + " is declared with dcl_2d, dcl_cube or dcl_volume";
    }
    if (dest.mask != kFullMask) return usageName(in.usage) + " takes s# without a write mask";
    if (dest.partialPrecision || dest.centroid) return usageName(in.usage) + " takes no modifiers";
    return "";
  }
  if (isSamplerUsage(in.usage)) return usageName(in.usage) + " declares a sampler s#";

  const bool input = dest.reg.file == RegFile::Input ||
                     (dest.reg.file == RegFile::Texture && shaderModel2Pixel(profile));
  if (!input) return name + " cannot be declared";
  if (dest.centroid && (profile == Profile::PS_2_0 || profile == Profile::VS_1_1)) {
    return std::string("_centroid is not available in ") + profileName(profile);
  }
  switch (profile) {
    case Profile::VS_1_1:
      if (in.usage != DclUsage::Position && in.usage != DclUsage::Texcoord) {
        return "vs_1_1 inputs are declared with dcl_position or dcl_texcoord";
      }
      if (dest.mask != kFullMask) return "vs_1_1 inputs are declared without a write mask";
      return checkUsageIndex(in.usage, in.usageIndex,
                             in.usage == DclUsage::Position ? 1 : kTexcoordSemantics);
    case Profile::PS_2_0:
    case Profile::PS_2_X:
      if (in.usage != DclUsage::Plain || in.usageIndex != 0) {
        return std::string(profileName(profile)) + " inputs are declared with plain dcl";
      }
      return "";
    case Profile::PS_3_0:
      if (in.usage == DclUsage::Texcoord) {
        return checkUsageIndex(in.usage, in.usageIndex, kTexcoordSemantics);
      }
      if (in.usage == DclUsage::Color) {
        return checkUsageIndex(in.usage, in.usageIndex, kColorSemantics);
      }
      return "ps_3_0 inputs are declared with dcl_texcoord or dcl_color";
  }
  return "";
}

// The components of `src` (operand `index` of `in`) that `in` reads.
std::uint8_t componentsRead(const Instruction& in, std::size_t index, unsigned samplerDims) {
  const std::uint8_t swizzle = in.sources[index].swizzle;
  unsigned used = 0;  // destination components whose source components are read
  switch (opcodeInfo(in.op)->reads) {
    case OpcodeReads::None: used = 0; break;
    case OpcodeReads::Mask: used = in.dest.mask; break;
    case OpcodeReads::X: used = 0x1; break;
    case OpcodeReads::XYZ: used = 0x7; break;
    case OpcodeReads::XYZW: used = 0xF; break;
    case OpcodeReads::Coordinate: used = samplerDims == 2 ? 0x3 : 0x7; break;
  }
  std::uint8_t read = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (used & (1u << i)) read |= static_cast<std::uint8_t>(1u << selector(swizzle, i));
  }
  return read;
}

// What validateProgram has seen so far.
struct ProgramState {
  bool declared[kLastRegFile + 1][256] = {};
  DclUsage samplerType[16] = {};
  bool semantic[kLastUsage + 1][kTexcoordSemantics] = {};
  bool defined[256] = {};
  std::uint8_t written[32] = {};  // temporaries' written components
  unsigned colorWrites[4] = {};
  unsigned depthWrites = 0;
  bool positionWritten = false;
  bool executableSeen = false;
  unsigned arithmetic = 0;
  unsigned texture = 0;
};

std::string checkInContext(Profile profile, const Instruction& in, ProgramState& state) {
  const Register& destReg = in.dest.reg;
  if (in.op == Opcode::Def || in.op == Opcode::Dcl) {
    const char* what = in.op == Opcode::Def ? "def" : "dcl";
    if (state.executableSeen) {
      return std::string(what) + " must come before the first arithmetic or texture instruction";
    }
    if (in.op == Opcode::Def) {
      if (state.defined[destReg.number]) return registerName(destReg) + " is defined twice";
      state.defined[destReg.number] = true;
      return "";
    }
    bool& declared = state.declared[static_cast<std::uint32_t>(destReg.file)][destReg.number];
    if (declared) return registerName(destReg) + " is declared twice";
    declared = true;
    if (destReg.file == RegFile::Sampler) state.samplerType[destReg.number] = in.usage;
    if (in.usage == DclUsage::Position || in.usage == DclUsage::Texcoord ||
        in.usage == DclUsage::Color) {
      bool& seen = state.semantic[static_cast<std::uint32_t>(in.usage)][in.usageIndex];
      const std::string semantic = usageName(in.usage).substr(4) + std::to_string(in.usageIndex);
      if (seen) return "semantic " + semantic + " is declared twice";
      seen = true;
    }
    return "";
  }

  state.executableSeen = true;
  if (isTextureOp(in.op)) {
    ++state.texture;
  } else {
    ++state.arithmetic;
  }
  if (profile == Profile::PS_2_0) {
    if (state.arithmetic > 64) return "more than 64 arithmetic instructions in ps_2_0";
    if (state.texture > 32) return "more than 32 texture instructions in ps_2_0";
  } else if (state.arithmetic + state.texture > maxInstructions(profile)) {
    return "more than " + std::to_string(maxInstructions(profile)) + " instructions in " +
           profileName(profile);
  }

  unsigned samplerDims = 2;
  if (in.op == Opcode::Texld) {
    const Register& sampler = in.sources[1].reg;
    if (!state.declared[static_cast<std::uint32_t>(RegFile::Sampler)][sampler.number]) {
      return registerName(sampler) + " is not declared";
    }
    if (state.samplerType[sampler.number] != DclUsage::Sampler2D) samplerDims = 3;
  }
  for (std::size_t i = 0; i < in.sources.size(); ++i) {
    const Register& reg = in.sources[i].reg;
    if (reg.file == RegFile::Input || reg.file == RegFile::Texture) {
      if (!state.declared[static_cast<std::uint32_t>(reg.file)][reg.number]) {
        return registerName(reg) + " is not declared";
      }
    }
    if (reg.file != RegFile::Temp) continue;
    const std::uint8_t missing = componentsRead(in, i, samplerDims) & ~state.written[reg.number];
    for (unsigned c = 0; c < 4; ++c) {
      if (missing & (1u << c)) {
        return registerName(reg) + "." + "xyzw"[c] + " is read before it is written";
      }
    }
  }

  if (in.op == Opcode::Texkill) return "";
  switch (destReg.file) {
    case RegFile::Temp: state.written[destReg.number] |= in.dest.mask; break;
    case RegFile::ColorOut:
      if (++state.colorWrites[destReg.number] > 1 && shaderModel2Pixel(profile)) {
        return registerName(destReg) + " is written twice in " + profileName(profile);
      }
      break;
    case RegFile::DepthOut:
      if (++state.depthWrites > 1 && shaderModel2Pixel(profile)) {
        return std::string("oDepth is written twice in ") + profileName(profile);
      }
      break;
    case RegFile::PositionOut: state.positionWritten = true; break;
    default: break;
  }
  return "";
}

std::string atInstruction(std::size_t index, const std::string& message) {
  return "instruction " + std::to_string(index) + ": " + message;
}
}  // namespace

std::string validateInstruction(Profile profile, const Instruction& in) {
  if (!validProfile(profile)) {
    return "unknown profile " + std::to_string(static_cast<std::uint32_t>(profile));
  }
  const auto opValue = static_cast<std::uint32_t>(in.op);
  if (opValue > kLastOpcode) return "unknown opcode " + std::to_string(opValue);
  const std::string op = mnemonic(in.op);
  if (in.op == Opcode::End) return "end is no instruction";
  if (!hasOpcode(profile, in.op)) return op + " is not available in " + profileName(profile);
  if (in.sources.size() != sourceCount(in.op)) {
    return op + " takes " + std::to_string(sourceCount(in.op)) + " source operands";
  }
  switch (opcodeInfo(in.op)->kind) {
    case OpcodeKind::Definition: return checkDef(profile, in);
    case OpcodeKind::Declaration: return checkDcl(profile, in);
    case OpcodeKind::Sample: return checkTexld(profile, in);
    case OpcodeKind::Kill: return checkTexkill(profile, in);
    case OpcodeKind::Vector:
    case OpcodeKind::Scalar: return checkArithmetic(profile, in);
    case OpcodeKind::End: break;  // refused above
  }
  return "";
}

std::string validateProgram(const Program& program) {
  const Profile profile = program.profile;
  if (!validProfile(profile)) {
    return "unknown profile " + std::to_string(static_cast<std::uint32_t>(profile));
  }
  ProgramState state;
  const std::size_t count = program.instructions.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Instruction& in = program.instructions[i];
    std::string error = validateInstruction(profile, in);
    if (error.empty()) error = checkInContext(profile, in, state);
    if (!error.empty()) return atInstruction(i, error);
  }
  if (profile == Profile::VS_1_1) {
    if (!state.positionWritten) return atInstruction(count, "vertex shader does not write oPos");
    return "";
  }
  if (state.colorWrites[0] == 0) return atInstruction(count, "pixel shader does not write oC0");
  if (shaderModel2Pixel(profile)) {
    for (unsigned n = 1; n < 4; ++n) {
      if (state.colorWrites[n] != 0 && state.colorWrites[n - 1] == 0) {
        return atInstruction(count, "oC" + std::to_string(n) + " is written but oC" +
                                        std::to_string(n - 1) + " is not");
      }
    }
  }
  return "";
}

}  // namespace shadercode
}  // namespace kestrel_platform
