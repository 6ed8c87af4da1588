// Kestrel's Direct3D 9 shader assembler: text -> Program -> validation. The
// Direct3D 9 stand-in's D3DXAssembleShader (platform/d3d9/d3dx9.cpp) encodes
// the program in its own words; on Windows, where d3dx9_43.dll is missing,
// the program becomes real Direct3D 9 shader tokens
// (platform/windows/d3dx9.cpp).
//
// The text it reads:
// - Lines end at line feeds; leading and trailing white space (space, tab,
//   carriage return, vertical tab, form feed) is ignored, and so are empty
//   lines. "//" and ";" start a comment that runs to the end of the line.
//   Outside comments only printable ASCII is allowed; the text may hold any
//   bytes (NULs too) and is never read past `length`.
// - The first line that is not empty is the version: "vs_1_1" (or "vs.1.1"),
//   "ps_2_0", "ps_2_x" or "ps_3_0", alone on its line.
// - Every other line is one instruction: a mnemonic with optional
//   modifiers ("_sat", "_pp"; "_centroid" on dcl), then the operands,
//   separated by commas, each written without inner white space.
//   Declarations are "dcl" (ps_2_0 and ps_2_x inputs), "dcl_position[N]",
//   "dcl_texcoord[N]", "dcl_color[N]" (N defaults to 0) and "dcl_2d",
//   "dcl_cube", "dcl_volume" (samplers); "def c#, a, b, c, d" takes four
//   decimal numbers ([+-]digits[.digits][e[+-]digits]) that must be finite
//   as single-precision floats.
// - Destinations: a register with an optional write mask (".x" to ".xyzw",
//   components in order, letters xyzw or rgba); oDepth takes none.
//   Sources: an optional "-", the register, an optional "_abs", and an
//   optional swizzle of one to four letters (xyzw or rgba), shorter ones
//   repeating their last letter (".xy" is .xyyy).
// - Mnemonics, modifiers, register names, masks and the version are read
//   without regard to case, as Direct3D's assembler reads them.
// What each profile allows is checked by validateInstruction and
// validateProgram (d3d9shadervalidate.cpp). The first problem ends the
// assembly; its message is "line N: ..." with N the 1-based line of the
// offending text, or the last line of the text for what concerns the whole
// program (an output never written).
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/shader/d3d9shadercode.h"

namespace {

using kestrel_platform::shadercode::DclUsage;
using kestrel_platform::shadercode::Destination;
using kestrel_platform::shadercode::Instruction;
using kestrel_platform::shadercode::Opcode;
using kestrel_platform::shadercode::Profile;
using kestrel_platform::shadercode::Program;
using kestrel_platform::shadercode::RegFile;
using kestrel_platform::shadercode::Register;
using kestrel_platform::shadercode::Source;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// `text` quoted for a message: it holds printable characters only (the
// line was checked), but may be long.
std::string quoted(const std::string& text) {
  constexpr std::size_t kLongest = 40;
  if (text.size() <= kLongest) return "'" + text + "'";
  return "'" + text.substr(0, kLongest) + "...'";
}

std::string hexByte(unsigned char byte) {
  const char* digits = "0123456789abcdef";
  return std::string("0x") + digits[byte >> 4] + digits[byte & 0xF];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isVersion(const std::string& token, Profile* profile) {
  const std::string name = lowered(token);
  if (name == "vs_1_1" || name == "vs.1.1") {
    *profile = Profile::VS_1_1;
  } else if (name == "ps_2_0") {
    *profile = Profile::PS_2_0;
  } else if (name == "ps_2_x") {
    *profile = Profile::PS_2_X;
  } else if (name == "ps_3_0") {
    *profile = Profile::PS_3_0;
  } else {
    return false;
  }
  return true;
}

// Reads the register name at the start of `text` (lower case); the number
// of characters it takes, 0 when `text` does not start with one. A name
// ends at the end of the operand, a '.' or a '_'.
std::size_t readRegister(const std::string& text, Register* reg) {
  struct Prefix {
    const char* name;
    RegFile file;
    bool numbered;
  };
  static const Prefix kPrefixes[] = {
      {"odepth", RegFile::DepthOut, false}, {"opos", RegFile::PositionOut, false},
      {"oc", RegFile::ColorOut, true},      {"ot", RegFile::TexcoordOut, true},
      {"od", RegFile::ColorAttrOut, true},  {"r", RegFile::Temp, true},
      {"v", RegFile::Input, true},          {"c", RegFile::Const, true},
      {"t", RegFile::Texture, true},        {"s", RegFile::Sampler, true},
  };
  constexpr std::size_t kMostDigits = 4;
  for (const Prefix& prefix : kPrefixes) {
    const std::size_t length = std::strlen(prefix.name);
    if (text.compare(0, length, prefix.name) != 0) continue;
    std::size_t end = length;
    std::uint32_t number = 0;
    if (prefix.numbered) {
      while (end < text.size() && isDigit(text[end]) && end - length < kMostDigits) {
        number = number * 10 + static_cast<std::uint32_t>(text[end] - '0');
        ++end;
      }
      if (end == length) continue;
    }
    if (end < text.size() && text[end] != '.' && text[end] != '_') continue;
    *reg = {prefix.file, number};
    return end;
  }
  return 0;
}

// The components a mask or swizzle names, in the order written; false
// unless all are of one set (xyzw or rgba) and there are one to four.
bool readComponents(const std::string& letters, std::vector<unsigned>* components) {
  if (letters.empty() || letters.size() > 4) return false;
  const char* sets[] = {"xyzw", "rgba"};
  for (const char* set : sets) {
    components->clear();
    for (char c : letters) {
      const char* found = std::strchr(set, c);
      if (c == '\0' || found == nullptr) break;
      components->push_back(static_cast<unsigned>(found - set));
    }
    if (components->size() == letters.size()) return true;
  }
  return false;
}

std::string parseDestination(const std::string& token, Destination* dest) {
  const std::string text = lowered(token);
  const std::size_t length = readRegister(text, &dest->reg);
  if (length == 0) return "unknown register " + quoted(token);
  const bool depth = dest->reg.file == RegFile::DepthOut;
  dest->mask = depth ? 0x1 : 0xF;
  if (length == text.size()) return "";
  if (text[length] != '.') return "malformed destination " + quoted(token);
  if (depth) return "oDepth takes no write mask";
  std::vector<unsigned> components;
  bool inOrder = readComponents(text.substr(length + 1), &components);
  for (std::size_t i = 1; inOrder && i < components.size(); ++i) {
    inOrder = components[i] > components[i - 1];
  }
  if (!inOrder) return "bad write mask " + quoted(token.substr(length));
  dest->mask = 0;
  for (unsigned c : components) dest->mask = static_cast<std::uint8_t>(dest->mask | 1u << c);
  return "";
}

std::string parseSource(const std::string& token, Source* src) {
  const std::string text = lowered(token);
  std::size_t pos = 0;
  if (!text.empty() && text[0] == '-') {
    src->negate = true;
    pos = 1;
  }
  const std::size_t length = readRegister(text.substr(pos), &src->reg);
  if (length == 0) return "unknown register " + quoted(token.substr(pos));
  pos += length;
  if (text.compare(pos, 4, "_abs") == 0 && (pos + 4 == text.size() || text[pos + 4] == '.')) {
    src->absolute = true;
    pos += 4;
  } else if (pos < text.size() && text[pos] == '_') {
    return "unknown source modifier " + quoted(token.substr(pos, text.find('.', pos) - pos));
  }
  if (pos == text.size()) return "";
  std::vector<unsigned> components;
  if (!readComponents(text.substr(pos + 1), &components)) {
    return "bad swizzle " + quoted(token.substr(pos));
  }
  components.resize(4, components.back());
  src->swizzle = 0;
  for (unsigned i = 0; i < 4; ++i) {
    src->swizzle = static_cast<std::uint8_t>(src->swizzle | components[i] << (2 * i));
  }
  return "";
}

// A def value: a decimal number, finite as a float.
std::string parseNumber(const std::string& token, float* value) {
  std::size_t pos = 0;
  if (pos < token.size() && (token[pos] == '+' || token[pos] == '-')) ++pos;
  std::size_t digits = 0;
  for (; pos < token.size() && isDigit(token[pos]); ++pos) ++digits;
  if (pos < token.size() && token[pos] == '.') {
    for (++pos; pos < token.size() && isDigit(token[pos]); ++pos) ++digits;
  }
  bool wellFormed = digits != 0;
  if (wellFormed && pos < token.size() && (token[pos] == 'e' || token[pos] == 'E')) {
    ++pos;
    if (pos < token.size() && (token[pos] == '+' || token[pos] == '-')) ++pos;
    const std::size_t exponent = pos;
    while (pos < token.size() && isDigit(token[pos])) ++pos;
    wellFormed = pos > exponent;
  }
  if (!wellFormed || pos != token.size()) return "bad number " + quoted(token);
  // from_chars takes no '+' and reads independently of the locale.
  const std::size_t start = token[0] == '+' ? 1 : 0;
  double parsed = 0;
  const auto result = std::from_chars(token.data() + start, token.data() + token.size(), parsed);
  if (result.ec != std::errc() || result.ptr != token.data() + token.size() ||
      !(std::fabs(parsed) <= FLT_MAX)) {
    return "number " + quoted(token) + " is out of range";
  }
  *value = static_cast<float>(parsed);
  return "";
}

// "2d", "cube", "volume", "position[N]", "texcoord[N]", "color[N]".
bool parseUsage(const std::string& part, DclUsage* usage, std::uint32_t* index) {
  struct Name {
    const char* name;
    DclUsage usage;
    bool indexed;
  };
  static const Name kNames[] = {
      {"2d", DclUsage::Sampler2D, false},         {"cube", DclUsage::SamplerCube, false},
      {"volume", DclUsage::SamplerVolume, false}, {"position", DclUsage::Position, true},
      {"texcoord", DclUsage::Texcoord, true},     {"color", DclUsage::Color, true},
  };
  for (const Name& name : kNames) {
    const std::size_t length = std::strlen(name.name);
    if (part.compare(0, length, name.name) != 0) continue;
    const std::string digits = part.substr(length);
    if (!name.indexed && !digits.empty()) continue;
    if (digits.size() > 2) continue;
    std::uint32_t value = 0;
    bool allDigits = true;
    for (char c : digits) {
      allDigits = allDigits && isDigit(c);
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (!allDigits) continue;
    *usage = name.usage;
    *index = value;
    return true;
  }
  return false;
}

// The mnemonic with its modifiers ("mad_sat_pp", "dcl_texcoord1_centroid").
std::string parseMnemonic(const std::string& token, Instruction* in) {
#define KESTREL_D3D9_OPCODE_VALUE(name, ...) Opcode::name,
  static const Opcode kOpcodes[] = {KESTREL_D3D9_EACH_OPCODE(KESTREL_D3D9_OPCODE_VALUE)};
#undef KESTREL_D3D9_OPCODE_VALUE
  const std::string text = lowered(token);
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t underscore = text.find('_', start);
    parts.push_back(text.substr(start, underscore - start));
    if (underscore == std::string::npos) break;
    start = underscore + 1;
  }
  bool known = false;
  for (Opcode op : kOpcodes) {
    // The end word closes an encoding; no text writes it.
    if (op != Opcode::End && parts[0] == kestrel_platform::shadercode::mnemonic(op)) {
      in->op = op;
      known = true;
    }
  }
  if (!known) return "unknown instruction " + quoted(token);
  std::size_t next = 1;
  if (in->op == Opcode::Dcl && parts.size() > 1 &&
      parseUsage(parts[1], &in->usage, &in->usageIndex)) {
    next = 2;
  }
  for (std::size_t i = next; i < parts.size(); ++i) {
    bool* flag = nullptr;
    if (parts[i] == "sat") {
      flag = &in->dest.saturate;
    } else if (parts[i] == "pp") {
      flag = &in->dest.partialPrecision;
    } else if (parts[i] == "centroid") {
      flag = &in->dest.centroid;
    } else if (in->op == Opcode::Dcl && i == 1) {
      return "unknown declaration " + quoted(token);
    } else {
      return "unknown modifier " + quoted("_" + parts[i]);
    }
    if (*flag) return "modifier " + quoted("_" + parts[i]) + " is given twice";
    *flag = true;
  }
  if (in->op == Opcode::Texkill && next < parts.size()) return "texkill takes no modifiers";
  return "";
}

// One instruction line (comment removed, trimmed, not empty).
std::string parseInstruction(const std::string& line, Instruction* in) {
  std::size_t split = 0;
  while (split < line.size() && !isSpace(line[split])) ++split;
  std::string error = parseMnemonic(line.substr(0, split), in);
  if (!error.empty()) return error;

  std::vector<std::string> operands;
  const std::string rest = trimmed(line.substr(split));
  for (std::size_t start = 0; !rest.empty();) {
    const std::size_t comma = rest.find(',', start);
    const std::string operand = trimmed(rest.substr(start, comma - start));
    if (operand.empty()) return "missing operand";
    for (char c : operand) {
      if (isSpace(c)) return "malformed operand " + quoted(operand);
    }
    operands.push_back(operand);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const char* name = kestrel_platform::shadercode::mnemonic(in->op);
  std::size_t expected = 1 + kestrel_platform::shadercode::sourceCount(in->op);
  if (in->op == Opcode::Def) expected = 5;
  if (in->op == Opcode::Texkill) expected = 1;
  if (operands.size() != expected) {
    return std::string(name) + " takes " + std::to_string(expected) +
           (expected == 1 ? " operand" : " operands") + ", found " +
           std::to_string(operands.size());
  }

  if (in->op == Opcode::Texkill) {
    in->sources.resize(1);
    return parseSource(operands[0], &in->sources[0]);
  }
  error = parseDestination(operands[0], &in->dest);
  if (!error.empty()) return error;
  if (in->op == Opcode::Def) {
    for (std::size_t i = 0; i < 4; ++i) {
      error = parseNumber(operands[1 + i], &in->values[i]);
      if (!error.empty()) return error;
    }
    return "";
  }
  in->sources.resize(operands.size() - 1);
  for (std::size_t i = 0; i < in->sources.size(); ++i) {
    error = parseSource(operands[1 + i], &in->sources[i]);
    if (!error.empty()) return error;
  }
  return "";
}

std::string atLine(unsigned line, const std::string& message) {
  return "line " + std::to_string(line) + ": " + message;
}

// The message of a validateProgram result, at the line of the instruction
// it names ("instruction N: ..."), or at `lastLine` when N is past the
// last instruction.
std::string programError(const std::string& error, const std::vector<unsigned>& lines,
                         unsigned lastLine) {
  const std::string prefix = "instruction ";
  std::size_t pos = prefix.size();
  std::size_t index = 0;
  if (error.compare(0, prefix.size(), prefix) != 0) return atLine(lastLine, error);
  for (; pos < error.size() && isDigit(error[pos]); ++pos) {
    // An index past the last instruction stays past it without overflowing.
    if (index <= lines.size()) index = index * 10 + static_cast<std::size_t>(error[pos] - '0');
  }
  if (error.compare(pos, 2, ": ") != 0) return atLine(lastLine, error);
  const std::string message = error.substr(pos + 2);
  return atLine(index < lines.size() ? lines[index] : lastLine, message);
}

}  // namespace

namespace kestrel_platform {
namespace shadercode {

std::string assembleProgram(const char* text, std::size_t length, Program* assembled) {
  Program program;
  std::vector<unsigned> lines;  // the line of each instruction
  bool haveVersion = false;
  unsigned number = 0;
  for (std::size_t pos = 0; pos < length;) {
    ++number;
    const void* feed = std::memchr(text + pos, '\n', length - pos);
    const std::size_t end = feed ? static_cast<const char*>(feed) - text : length;
    std::string line(text + pos, end - pos);
    pos = end + 1;

    const std::size_t comment = std::min(line.find(';'), line.find("//"));
    line = trimmed(line.substr(0, comment));
    if (line.empty()) continue;
    for (char c : line) {
      if (!isSpace(c) && (c < '!' || c > '~')) {
        return atLine(number, "unexpected byte " + hexByte(static_cast<unsigned char>(c)));
      }
    }
    if (!haveVersion) {
      std::size_t split = 0;
      while (split < line.size() && !isSpace(line[split])) ++split;
      const std::string first = line.substr(0, split);
      if (!isVersion(first, &program.profile)) {
        return atLine(number, "expected the version (vs_1_1, ps_2_0, ps_2_x or ps_3_0), found " +
                                  quoted(first));
      }
      if (split != line.size()) {
        return atLine(number,
                      "unexpected " + quoted(trimmed(line.substr(split))) + " after the version");
      }
      haveVersion = true;
      continue;
    }
    Instruction in;
    std::string error = parseInstruction(line, &in);
    if (error.empty()) {
      error = kestrel_platform::shadercode::validateInstruction(program.profile, in);
    }
    if (!error.empty()) return atLine(number, error);
    program.instructions.push_back(std::move(in));
    lines.push_back(number);
  }
  const unsigned lastLine = number == 0 ? 1 : number;
  if (!haveVersion) {
    return atLine(lastLine, "missing version line (vs_1_1, ps_2_0, ps_2_x or ps_3_0)");
  }
  const std::string error = kestrel_platform::shadercode::validateProgram(program);
  if (!error.empty()) return programError(error, lines, lastLine);
  *assembled = std::move(program);
  return "";
}

std::string assembleShaderCall(const char* text, std::size_t length, bool hasDefines,
                               bool hasInclude, std::uint32_t flags, bool hasShaderOut,
                               Program* program) {
  if (hasDefines) return "macro definitions are not supported";
  if (hasInclude) return "include handlers are not supported";
  if (flags != 0) return "assembler flags are not supported";
  if (!hasShaderOut) return "no place for the shader buffer";
  if (text == nullptr && length != 0) return "no shader text";
  return assembleProgram(text, length, program);
}

}  // namespace shadercode
}  // namespace kestrel_platform
