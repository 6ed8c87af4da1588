// The stand-in's word encoding of shader programs (the layout is described
// in d3d9shadercode.h): encode writes it, decode reads it back and checks
// both the form and, through validateProgram, the program.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/shader/d3d9shadercode.h"
#include "platform/d3d9/shader/d3d9shaderrules.h"

namespace kestrel_platform {
namespace shadercode {
namespace {

// The encoding's bit fields (see d3d9shadercode.h).
constexpr std::uint32_t kSaturateBit = 1u << 4;
constexpr std::uint32_t kPartialPrecisionBit = 1u << 5;
constexpr std::uint32_t kCentroidBit = 1u << 6;
// Covers the four mask bits as well as the three flags: 0xF | 0x10 | 0x20 | 0x40 = 0x7F. readDest
// refuses a word with a bit outside it.
constexpr std::uint32_t kDestModifierBits = 0x7Fu;
constexpr std::uint32_t kNegateBit = 1u << 8;
constexpr std::uint32_t kAbsoluteBit = 1u << 9;
constexpr std::uint32_t kSourceModifierBits = 0x3FFu;
// The operand words of a record of `op` (one in the table), by its kind:
// fixed for end, def, dcl and texkill, a destination and sourceCount
// sources for the others.
std::uint32_t operandWords(Opcode op) {
  // The lookup result is dereferenced unchecked, so decode compares the opcode with kLastOpcode
  // before calling this. An opcode with two sources gives 2 + 2 * 2 = 6 words.
  switch (opcodeInfo(op)->kind) {
    case OpcodeKind::End: return 0;
    case OpcodeKind::Definition: return 6;
    case OpcodeKind::Declaration: return 3;
    case OpcodeKind::Kill: return 2;
    case OpcodeKind::Vector:
    case OpcodeKind::Scalar:
    case OpcodeKind::Sample: return 2 + 2 * sourceCount(op);
  }
  return 0;
}

std::uint32_t registerWord(const Register& reg) {
  // The number is cut to 16 bits so that a large one cannot spill into the file field above it.
  return static_cast<std::uint32_t>(reg.file) << 16 | (reg.number & 0xFFFFu);
}

void putDest(std::vector<std::uint32_t>& words, const Destination& dest) {
  words.push_back(registerWord(dest.reg));
  words.push_back(
      static_cast<std::uint32_t>(dest.mask & kFullMask) | (dest.saturate ? kSaturateBit : 0) |
      (dest.partialPrecision ? kPartialPrecisionBit : 0) | (dest.centroid ? kCentroidBit : 0));
}

void putSource(std::vector<std::uint32_t>& words, const Source& src) {
  words.push_back(registerWord(src.reg));
  words.push_back(static_cast<std::uint32_t>(src.swizzle) | (src.negate ? kNegateBit : 0) |
                  (src.absolute ? kAbsoluteBit : 0));
}

bool readRegister(std::uint32_t word, Register* reg) {
  // Checked before the cast, so no Register leaves here with a file beyond the last one.
  if ((word >> 16) > kLastRegFile) return false;
  reg->file = static_cast<RegFile>(word >> 16);
  reg->number = word & 0xFFFFu;
  return true;
}

bool readDest(const std::uint32_t* words, Destination* dest) {
  // Stray bits fail the read instead of being dropped, so a word with unknown flags is never taken
  // for a plainer operand.
  if (!readRegister(words[0], &dest->reg) || (words[1] & ~kDestModifierBits) != 0) return false;
  dest->mask = static_cast<std::uint8_t>(words[1] & kFullMask);
  dest->saturate = (words[1] & kSaturateBit) != 0;
  dest->partialPrecision = (words[1] & kPartialPrecisionBit) != 0;
  dest->centroid = (words[1] & kCentroidBit) != 0;
  return true;
}

bool readSource(const std::uint32_t* words, Source* src) {
  if (!readRegister(words[0], &src->reg) || (words[1] & ~kSourceModifierBits) != 0) {
    return false;
  }
  src->swizzle = static_cast<std::uint8_t>(words[1] & 0xFFu);
  src->negate = (words[1] & kNegateBit) != 0;
  src->absolute = (words[1] & kAbsoluteBit) != 0;
  return true;
}

}  // namespace

std::vector<std::uint32_t> encode(const Program& program) {
  // The 0 holds the place of the total, which is known only once the end word is in.
  std::vector<std::uint32_t> words = {kShaderMagic, static_cast<std::uint32_t>(program.profile), 0};
  for (const Instruction& in : program.instructions) {
    // An index rather than a pointer, because the pushes below may reallocate the vector.
    const std::size_t head = words.size();
    words.push_back(0);
    if (in.op != Opcode::Texkill) putDest(words, in.dest);
    if (in.op == Opcode::Def) {
      // Copying the bits keeps each value exact, negative zero and NaN included.
      for (float value : in.values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        words.push_back(bits);
      }
    } else if (in.op == Opcode::Dcl) {
      // TEXCOORD3 becomes 2 | 3 << 8 = 0x302; decode splits it again into 0x02 and 3.
      words.push_back(static_cast<std::uint32_t>(in.usage) | in.usageIndex << 8);
    } else {
      for (const Source& src : in.sources) putSource(words, src);
    }
    // The count leaves out the record's own first word: with a destination and one source the
    // record has 5 words and stores 4.
    words[head] = static_cast<std::uint32_t>(in.op) |
                  static_cast<std::uint32_t>(words.size() - head - 1) << 16;
  }
  words.push_back(static_cast<std::uint32_t>(Opcode::End));
  // Counts the end word too, so a program without instructions gives 4, the least decode accepts.
  words[2] = static_cast<std::uint32_t>(words.size());
  return words;
}

// *program is written only when everything has passed; on failure it keeps its old value. Both
// `program` and `error` may be null.
bool decode(const std::uint32_t* words, std::size_t available, Program* program,
            std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  // The three header words must be there before any is read; the total is checked against
  // `available` later.
  if (words == nullptr || available < 3) return fail("shader encoding is shorter than its header");
  if (words[0] != kShaderMagic) return fail("not a shader encoding (bad magic word)");
  Program out;
  out.profile = static_cast<Profile>(words[1]);
  if (!validProfile(out.profile)) return fail("unknown profile " + std::to_string(words[1]));
  const std::uint32_t total = words[2];
  if (total < 4) return fail("shader encoding of " + std::to_string(total) + " words is too short");
  // Bounds every later read, since the loop stays below `total`. Words after the total are
  // ignored.
  if (total > available) {
    return fail("shader encoding of " + std::to_string(total) + " words exceeds the " +
                std::to_string(available) + " available");
  }
  const std::size_t last = total - 1;
  std::size_t pos = 3;
  while (pos < last) {
    const std::string at = " at word " + std::to_string(pos);
    const std::uint32_t opValue = words[pos] & 0xFFFFu;
    const std::uint32_t operands = words[pos] >> 16;
    if (opValue == static_cast<std::uint32_t>(Opcode::End)) {
      return fail("end word" + at + " before the last word");
    }
    // Must come before operandWords and mnemonic, which look the opcode up in the table.
    if (opValue > kLastOpcode) return fail("unknown opcode " + std::to_string(opValue) + at);
    Instruction in;
    in.op = static_cast<Opcode>(opValue);
    if (operands != operandWords(in.op)) {
      return fail(std::string(mnemonic(in.op)) + at + " has " + std::to_string(operands) +
                  " operand words, not " + std::to_string(operandWords(in.op)));
    }
    // Cannot wrap, because pos < last here. With a total of 8, last is 7 and a record at word 3
    // has 7 - 3 - 1 = 3 words left, so one needing 4 fails.
    if (operands > last - pos - 1) {
      return fail(std::string(mnemonic(in.op)) + at + " runs past the end word");
    }
    const std::uint32_t* operand = words + pos + 1;
    bool wellFormed = true;
    if (in.op == Opcode::Texkill) {
      in.sources.resize(1);
      wellFormed = readSource(operand, &in.sources[0]);
    } else {
      // A bad destination does not stop the reads below; they stay in bounds because the operand
      // count was checked above.
      wellFormed = readDest(operand, &in.dest);
      operand += 2;
      if (in.op == Opcode::Def) {
        for (float& value : in.values) std::memcpy(&value, operand++, sizeof value);
      } else if (in.op == Opcode::Dcl) {
        const std::uint32_t usage = *operand & 0xFFu;
        wellFormed = wellFormed && usage <= kLastUsage;
        in.usage = static_cast<DclUsage>(usage);
        in.usageIndex = *operand >> 8;
      } else {
        in.sources.resize(sourceCount(in.op));
        for (Source& src : in.sources) {
          // Once one operand is malformed the remaining sources are skipped, and the single check
          // after the branches reports it.
          wellFormed = wellFormed && readSource(operand, &src);
          operand += 2;
        }
      }
    }
    if (!wellFormed) return fail(std::string("malformed operand of ") + mnemonic(in.op) + at);
    out.instructions.push_back(std::move(in));
    // The room check keeps this from passing `last`, so the loop ends with pos exactly on the end
    // word's index.
    pos += 1 + operands;
  }
  // The whole word is compared, so an end word with a nonzero operand count is refused as well.
  if (words[last] != static_cast<std::uint32_t>(Opcode::End)) {
    return fail("the last word is not the end word");
  }
  // Up to here only the form is known to be right; whether the profile allows these instructions
  // is decided here.
  const std::string invalid = validateProgram(out);
  if (!invalid.empty()) return fail("invalid program: " + invalid);
  if (program) *program = std::move(out);
  return true;
}

}  // namespace shadercode
}  // namespace kestrel_platform
