// The translation of the stand-in's shader programs into ARB vertex and
// fragment programs, keeping Direct3D 9's meaning of every instruction: the
// PLAIN rows of the opcode table (d3d9shaderopcodes.h) as the ARB
// instruction they name, every other opcode by a case of its own.
//
// The ARB text names each Direct3D register after itself (r0, c3, t0, v1,
// oC0, ...), bound by declarations at the top, so that the instructions
// read like the Direct3D program they come from.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/d3d9/shader/d3d9shadercode.h"
#include "platform/d3d9/shader/d3d9shaderrules.h"

namespace kestrel_platform {
namespace shadercode {
namespace {

const char kComponentNames[] = "xyzw";

unsigned swizzleComponent(std::uint8_t swizzle, unsigned i) { return (swizzle >> (2 * i)) & 3u; }

// ".x" for a replicate swizzle, ".zxyw" for any other, nothing for identity.
std::string swizzleSuffix(std::uint8_t swizzle) {
  if (swizzle == kIdentitySwizzle) return "";
  const unsigned first = swizzleComponent(swizzle, 0);
  bool replicate = true;
  for (unsigned i = 1; i < 4; ++i) replicate = replicate && swizzleComponent(swizzle, i) == first;
  std::string suffix = ".";
  for (unsigned i = 0; i < (replicate ? 1u : 4u); ++i) {
    suffix += kComponentNames[swizzleComponent(swizzle, i)];
  }
  return suffix;
}

std::string maskSuffix(std::uint8_t mask) {
  if ((mask & 0xF) == 0xF) return "";
  std::string suffix = ".";
  for (unsigned i = 0; i < 4; ++i) {
    if (mask & (1u << i)) suffix += kComponentNames[i];
  }
  return suffix;
}

// A def value (always finite) that the ARB parser reads back to the same
// float: nine significant digits round-trip every float, and a decimal
// point or exponent is always present, since the parser negates an integer
// token as an integer and would read "-0" as +0.
std::string floatConstant(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string result = text;
  if (result.find_first_of(".e") == std::string::npos) result += ".0";
  return result;
}

std::string numbered(const char* name, std::uint32_t number) {
  return name + std::to_string(number);
}

struct InputBinding {
  DclUsage usage = DclUsage::Plain;
  std::uint32_t usageIndex = 0;
};

class Translator {
 public:
  explicit Translator(const Program& program)
      : program_(program), pixel_(isPixelProfile(program.profile)) {}

  std::string run() {
    collect();
    for (const Instruction& instruction : program_.instructions) translate(instruction);
    return header() + body_ + epilogue() + "END\n";
  }

 private:
  // Finds the declarations, definitions and every register the program uses.
  void collect() {
    for (const Instruction& instruction : program_.instructions) {
      const Register& reg = instruction.dest.reg;
      if (instruction.op == Opcode::Def) {
        defs_[reg.number] = &instruction;
        continue;
      }
      if (instruction.op == Opcode::Dcl) {
        if (reg.file == RegFile::Sampler) {
          samplerUsage_[reg.number] = instruction.usage;
        } else if (reg.file == RegFile::Input) {
          inputs_[reg.number] = InputBinding{instruction.usage, instruction.usageIndex};
        }
        continue;
      }
      if (instruction.op == Opcode::End) continue;
      if (instruction.op != Opcode::Texkill) note(reg);
      for (const Source& source : instruction.sources) note(source.reg);
    }
  }

  void note(const Register& reg) {
    if (reg.file != RegFile::Sampler) used_.emplace(reg.file, reg.number);
  }

  std::string header() const {
    std::string text = pixel_ ? "!!ARBfp1.0\n" : "!!ARBvp1.0\n";
    bool drawBuffers = false;
    for (const auto& reg : used_) {
      drawBuffers = drawBuffers || (reg.first == RegFile::ColorOut && reg.second > 0);
    }
    if (drawBuffers) text += "OPTION ARB_draw_buffers;\n";
    for (const auto& reg : used_) {
      if (reg.first == RegFile::Const) text += constDeclaration(reg.second);
    }
    if (usesPosition()) text += "PARAM pixelSize = program.local[0];\n";
    for (const auto& reg : used_) {
      text += binding("ATTRIB ", reg.first, reg.second, attribBinding(reg.first, reg.second));
    }
    for (const auto& reg : used_) {
      text += binding("OUTPUT ", reg.first, reg.second, outputBinding(reg.first, reg.second));
    }
    for (const auto& reg : used_) {
      if (reg.first == RegFile::Temp || reg.first == RegFile::DepthOut ||
          reg.first == RegFile::PositionOut) {
        text += "TEMP " + name(reg.first, reg.second) + ";\n";
      }
    }
    for (const std::string& scratch : scratch_) text += "TEMP " + scratch + ";\n";
    return text;
  }

  // "ATTRIB t0 = fragment.texcoord[0];", nothing for an empty `bound`.
  static std::string binding(const char* keyword, RegFile file, std::uint32_t number,
                             const std::string& bound) {
    if (bound.empty()) return "";
    return keyword + name(file, number) + " = " + bound + ";\n";
  }

  std::string constDeclaration(std::uint32_t number) const {
    const auto def = defs_.find(number);
    if (def == defs_.end()) {
      return "PARAM " + numbered("c", number) + " = program.env[" + std::to_string(number) + "];\n";
    }
    const float* v = def->second->values;
    return "PARAM " + numbered("c", number) + " = {" + floatConstant(v[0]) + ", " +
           floatConstant(v[1]) + ", " + floatConstant(v[2]) + ", " + floatConstant(v[3]) + "};\n";
  }

  std::string attribBinding(RegFile file, std::uint32_t number) const {
    const std::string n = std::to_string(number);
    if (file == RegFile::Texture) return "fragment.texcoord[" + n + "]";
    if (file != RegFile::Input) return "";
    const auto dcl = inputs_.find(number);
    const InputBinding input = dcl == inputs_.end() ? InputBinding{} : dcl->second;
    const std::string index = std::to_string(input.usageIndex);
    if (!pixel_) {
      // The device's vertex layout feeds POSITION to attribute 0 and
      // TEXCOORDn to attribute 1 + n.
      if (input.usage == DclUsage::Position) return "vertex.attrib[0]";
      if (input.usage == DclUsage::Texcoord) {
        return "vertex.attrib[" + std::to_string(1 + input.usageIndex) + "]";
      }
      return "vertex.attrib[" + n + "]";
    }
    if (program_.profile == Profile::PS_3_0) {
      if (input.usage == DclUsage::Texcoord) return "fragment.texcoord[" + index + "]";
      if (input.usage == DclUsage::Color) {
        return input.usageIndex == 0 ? "fragment.color.primary" : "fragment.color.secondary";
      }
      return "fragment.texcoord[" + n + "]";
    }
    return number == 0 ? "fragment.color.primary" : "fragment.color.secondary";
  }

  static std::string outputBinding(RegFile file, std::uint32_t number) {
    const std::string n = std::to_string(number);
    switch (file) {
      case RegFile::ColorOut:
        return number == 0 ? "result.color" : "result.color[" + n + "]";
      case RegFile::TexcoordOut:
        return "result.texcoord[" + n + "]";
      case RegFile::ColorAttrOut:
        return number == 0 ? "result.color.primary" : "result.color.secondary";
      default:
        return "";
    }
  }

  static std::string name(RegFile file, std::uint32_t number) {
    switch (file) {
      case RegFile::Temp: return numbered("r", number);
      case RegFile::Input: return numbered("v", number);
      case RegFile::Const: return numbered("c", number);
      case RegFile::Texture: return numbered("t", number);
      case RegFile::Sampler: return "texture[" + std::to_string(number) + "]";
      case RegFile::ColorOut: return numbered("oC", number);
      case RegFile::DepthOut: return "oDepth";
      case RegFile::PositionOut: return "oPos";
      case RegFile::TexcoordOut: return numbered("oT", number);
      case RegFile::ColorAttrOut: return numbered("oD", number);
    }
    return "";
  }

  bool usesPosition() const { return used_.count({RegFile::PositionOut, 0}) != 0; }
  bool usesDepth() const { return used_.count({RegFile::DepthOut, 0}) != 0; }

  std::string scratch(const std::string& scratchName) {
    scratch_.insert(scratchName);
    return scratchName;
  }

  // A source as an ARB operand: all four components, or with `scalar` the
  // one component a scalar instruction reads (the first of the swizzle:
  // Direct3D reads x when no component is named). A source with the
  // absolute-value modifier, which ARB lacks, is first copied through ABS
  // into the scratch temporary of its position.
  std::string operand(const Source& source, unsigned position, bool scalar) {
    std::string reg = name(source.reg.file, source.reg.number);
    std::uint8_t swizzle = source.swizzle;
    if (source.absolute) {
      const std::string temp = scratch(numbered("srcAbs", position));
      body_ += "ABS " + temp + ", " + reg + swizzleSuffix(swizzle) + ";\n";
      reg = temp;
      swizzle = kIdentitySwizzle;
    }
    const std::string sign = source.negate ? "-" : "";
    if (scalar) return sign + reg + "." + kComponentNames[swizzleComponent(swizzle, 0)];
    return sign + reg + swizzleSuffix(swizzle);
  }

  // The absolute value of a source (log and pow read |x|): the negation
  // then makes no difference.
  static Source absoluteOf(Source source) {
    source.absolute = true;
    source.negate = false;
    return source;
  }

  std::string destination(const Destination& dest) const {
    return name(dest.reg.file, dest.reg.number) + maskSuffix(dest.mask);
  }

  void emit(const char* opcode, const Destination& dest, const std::string& operands) {
    body_ += std::string(opcode) + (dest.saturate ? "_SAT " : " ") + destination(dest) + ", " +
             operands + ";\n";
  }

  void translate(const Instruction& in) {
    const std::vector<Source>& s = in.sources;
    if (s.size() < sourceCount(in.op)) return;
    // _pp and centroid are hints that change nothing here: every value is
    // a 32-bit float and nothing is multisampled. A write to no component
    // does nothing (texkill writes none: it has no destination).
    if (in.op != Opcode::Texkill && (in.dest.mask & 0xF) == 0) return;
    switch (in.op) {
      // The plain rows of the opcode table: one ARB instruction on the same
      // operands.
#define KESTREL_D3D9_PLAIN_CASE(name, mnemonic, token, sources, profiles, kind, reads, arb) \
  case Opcode::name:                                                                         \
    emit(arb, in.dest, operands(in));                                                        \
    return;
#define KESTREL_D3D9_OWN_CASE(name, ...)
      KESTREL_D3D9_OPCODES(KESTREL_D3D9_PLAIN_CASE, KESTREL_D3D9_OWN_CASE)
#undef KESTREL_D3D9_PLAIN_CASE
#undef KESTREL_D3D9_OWN_CASE
      // The header declares what def and dcl bind; end is no instruction.
      case Opcode::End:
      case Opcode::Def:
      case Opcode::Dcl: return;
      // Direct3D's max is a >= b ? a : b, which is ARB's MAX (b > a ? b : a)
      // with the operands swapped, so that equal operands (-0 and 0) give a.
      case Opcode::Max: {
        const std::string a = operand(s[0], 0, false);
        emit("MAX", in.dest, operand(s[1], 1, false) + ", " + a);
        return;
      }
      // Direct3D's log and pow take |src0|; LG2 and POW leave negative
      // arguments undefined.
      case Opcode::Log: emit("LG2", in.dest, operand(absoluteOf(s[0]), 0, true)); return;
      case Opcode::Pow: {
        const std::string base = operand(absoluteOf(s[0]), 0, true);
        emit("POW", in.dest, base + ", " + operand(s[1], 1, true));
        return;
      }
      // Direct3D's cmp is a >= 0 ? b : c: -0 takes b, NaN takes c. CMP
      // (a < 0 ? b : c) with b and c swapped would give NaN b, so SGE makes
      // the comparison (1 or 0, 0 for NaN) and CMP selects on its negation.
      case Opcode::Cmp: {
        const std::string a = operand(s[0], 0, false);
        const std::string b = operand(s[1], 1, false);
        const std::string c = operand(s[2], 2, false);
        const std::string condition = scratch("condition");
        body_ += "SGE " + condition + ", " + a + ", {0.0, 0.0, 0.0, 0.0};\n";
        emit("CMP", in.dest, "-" + condition + ", " + b + ", " + c);
        return;
      }
      // The sampler operand names a texture unit and the target its dcl
      // names.
      case Opcode::Texld: texld(in); return;
      // Direct3D kills on x, y or z below zero; KIL tests all four, so w
      // repeats z.
      case Opcode::Texkill: {
        Source tested = s[0];
        tested.swizzle = static_cast<std::uint8_t>((tested.swizzle & 0x3F) |
                                                   (swizzleComponent(tested.swizzle, 2) << 6));
        body_ += "KIL " + operand(tested, 0, false) + ";\n";
        return;
      }
    }
  }

  // The sources of a plain instruction as ARB operands: whole, or for a
  // scalar instruction the one component it reads.
  std::string operands(const Instruction& in) {
    const bool scalar = opcodeInfo(in.op)->kind == OpcodeKind::Scalar;
    std::string text;
    for (unsigned i = 0; i < sourceCount(in.op); ++i) {
      if (i > 0) text += ", ";
      text += operand(in.sources[i], i, scalar);
    }
    return text;
  }

  // Validation admits only a plain sampler operand: texels are written as
  // fetched.
  void texld(const Instruction& in) {
    const std::uint32_t sampler = in.sources[1].reg.number;
    const auto dcl = samplerUsage_.find(sampler);
    const DclUsage usage = dcl == samplerUsage_.end() ? DclUsage::Sampler2D : dcl->second;
    const char* target = usage == DclUsage::SamplerCube ? "CUBE"
                         : usage == DclUsage::SamplerVolume ? "3D" : "2D";
    emit("TEX", in.dest, operand(in.sources[0], 0, false) + ", texture[" +
                             std::to_string(sampler) + "], " + target);
  }

  std::string epilogue() const {
    std::string text;
    if (!pixel_ && usesPosition()) {
      // Direct3D puts pixel centres on integer window positions and its
      // clip y = +1 on the top row, which is texel row 0 of our render
      // targets; GL's centres are half-integers and its y = +1 is the last
      // row. With pixelSize = (1 / width, 1 / height), x + w / width moves
      // the geometry half a pixel right, -y + w / height flips it and moves
      // it half a pixel towards row 0, and 2z - w maps Direct3D's depth
      // range [0, w] onto GL's [-w, w].
      text += "MAD result.position.x, oPos.w, pixelSize.x, oPos.x;\n";
      text += "MAD result.position.y, oPos.w, pixelSize.y, -oPos.y;\n";
      text += "ADD oPos.z, oPos.z, oPos.z;\n";
      text += "SUB result.position.z, oPos.z, oPos.w;\n";
      text += "MOV result.position.w, oPos.w;\n";
    }
    // Direct3D writes the depth to oDepth.x; ARB takes result.depth.z.
    if (pixel_ && usesDepth()) text += "MOV result.depth.z, oDepth.x;\n";
    return text;
  }

  const Program& program_;
  const bool pixel_;
  std::map<std::uint32_t, const Instruction*> defs_;  // the last def of each c#
  std::map<std::uint32_t, DclUsage> samplerUsage_;
  std::map<std::uint32_t, InputBinding> inputs_;
  std::set<std::pair<RegFile, std::uint32_t>> used_;  // every register read or written
  std::set<std::string> scratch_;
  std::string body_;
};

}  // namespace

std::string translateToARB(const Program& program) { return Translator(program).run(); }

}  // namespace shadercode
}  // namespace kestrel_platform
