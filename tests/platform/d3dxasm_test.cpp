// The Direct3D 9 stand-in's assembler (D3DXAssembleShader) and shader
// encoding: every benchmark text and the device's passthrough texts
// assemble and decode back to their own instructions; tables of programs
// each profile accepts and rejects, with the exact messages; the encoding
// word by word; the decoder's rejections; the buffers and arguments.
#include "platform/d3d9/d3dx9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/shadertexts.h"
#include "platform/d3d9/shader/d3d9shadercode.h"

namespace {

using kestrel_platform::shadercode::decode;
using kestrel_platform::shadercode::DclUsage;
using kestrel_platform::shadercode::encode;
using kestrel_platform::shadercode::Instruction;
using kestrel_platform::shadercode::kShaderMagic;
using kestrel_platform::shadercode::mnemonic;
using kestrel_platform::shadercode::Opcode;
using kestrel_platform::shadercode::Profile;
using kestrel_platform::shadercode::Program;
using kestrel_platform::shadercode::Register;
using kestrel_platform::shadercode::RegFile;
using kestrel_platform::shadercode::Source;

// The version is spelled with dots and the first texture coordinate with an explicit index 0. Both
// are accepted, but disassemble drops a zero index, so the test that compares the two texts has to
// allow for it.
const char kPassthroughVertexShader[] =
    "vs.1.1\ndcl_position v0\ndcl_texcoord0 v1\ndcl_texcoord1 v2\ndcl_texcoord2 v3\n"
    "dcl_texcoord3 v4\ndcl_texcoord4 v5\ndcl_texcoord5 v6\ndcl_texcoord6 v7\n"
    "dcl_texcoord7 v8\nmov oPos, v0\nmov oT0, v1\nmov oT1, v2\nmov oT2, v3\nmov oT3, v4\n"
    "mov oT4, v5\nmov oT5, v6\nmov oT6, v7\nmov oT7, v8\n";
// Several tests below count words of this shader's encoding. Its five lines give 3 header words, 4
// for each dcl, 7 for texld, 5 for mov and the end word: 3 + 4 + 4 + 7 + 5 + 1 = 24. Changing the
// text moves those positions, and the expected words, indices and messages must then follow.
const char kPassthroughPixelShader[] =
    "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n";

// What D3DXAssembleShader gave back.
struct Assembly {
  // Starts as a code that no test expects, since they look for D3D_OK or D3DERR_INVALIDCALL.
  HRESULT result = E_FAIL;
  // True only when the call itself stored null. A pointer it left untouched still holds the marker
  // set in assemble, which is not null, so it shows up as false here.
  bool shaderNull = false;
  bool errorsNull = false;
  std::vector<std::uint32_t> words;
  std::string errors;  // without the terminating NUL
  // Whether the last byte counted by the buffer's size is a NUL, so that the message can also be
  // read as a C string.
  bool errorsTerminated = false;
};

// Assembles `text` from a heap copy of exactly its bytes (no terminator),
// so that a read past `length` shows under the address sanitizer.
Assembly assemble(const std::string& text) {
  // Its address is a non-null value that no real buffer can have. It is compared against and never
  // dereferenced.
  static char sentinel;
  ID3DXBuffer* const unset = reinterpret_cast<ID3DXBuffer*>(&sentinel);
  // An empty text gives length 0, and data() may then be null. The case without lines in
  // ReadsVersionsCommentsAndLayout expects the missing version message for it, not a complaint
  // about the text pointer.
  const std::vector<char> bytes(text.begin(), text.end());
  // Both outputs start at the marker rather than at null, so a call that forgets to clear the one
  // it does not fill is told apart from one that stores null.
  ID3DXBuffer* shader = unset;
  ID3DXBuffer* errors = unset;
  Assembly out;
  out.result = D3DXAssembleShader(bytes.data(), static_cast<UINT>(bytes.size()), nullptr,
                                  nullptr, 0, &shader, &errors);
  out.shaderNull = shader == nullptr;
  out.errorsNull = errors == nullptr;
  // The marker must be excluded as well as null: calling through it would treat a single char as a
  // buffer object.
  if (shader != nullptr && shader != unset) {
    const DWORD size = shader->GetBufferSize();
    // The encoding is a sequence of 32-bit words, so the byte size divides by 4: the passthrough
    // pixel shader's 96 bytes make 24 words.
    EXPECT_EQ(size % 4, 0u);
    out.words.resize(size / 4);
    std::memcpy(out.words.data(), shader->GetBufferPointer(), size);
    // Release returns the references left. Zero shows that the call handed over the sole
    // reference, so nothing leaks. The words have been copied out by now, because the buffer must
    // not be touched after this.
    EXPECT_EQ(shader->Release(), 0u);
  }
  if (errors != nullptr && errors != unset) {
    const DWORD size = errors->GetBufferSize();
    const char* chars = static_cast<const char*>(errors->GetBufferPointer());
    // The size is tested first because it is unsigned: size - 1 at zero would wrap round to a huge
    // index.
    out.errorsTerminated = size > 0 && chars[size - 1] == '\0';
    // The reported size includes the terminator, so one byte is left off. The expected messages in
    // the tables can then be plain strings.
    out.errors.assign(chars, size > 0 ? size - 1 : 0);
    EXPECT_EQ(errors->Release(), 0u);
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string registerText(const Register& reg) {
  // Indexed by the numeric value of RegFile, so the order must follow the enumeration. The same
  // number is the upper half of an encoded register word: 0x00030000 has file 3, prefix "t", and
  // is t0.
  static const char* const kPrefixes[] = {"r",      "v",    "c",  "t",  "s",
                                          "oC",     "oDepth", "oPos", "oT", "oD"};
  std::string text = kPrefixes[static_cast<int>(reg.file)];
  // The depth and position outputs exist once each and are written without a number.
  if (reg.file != RegFile::DepthOut && reg.file != RegFile::PositionOut) {
    text += std::to_string(reg.number);
  }
  return text;
}

// The instructions of `program` written back as assembly, one per line, in
// the forms the benchmark texts use: masks only when partial, replicate
// swizzles as one letter.
std::string disassemble(const Program& program) {
  // Indexed by the numeric value of DclUsage, so the order must follow the enumeration. The
  // encoding tests show the same values: 0 for a plain dcl, 2 for dcl_texcoord, 4 for dcl_2d and 5
  // for dcl_cube.
  static const char* const kUsages[] = {"dcl",    "dcl_position", "dcl_texcoord", "dcl_color",
                                        "dcl_2d", "dcl_cube",     "dcl_volume"};
  std::ostringstream out;
  for (const Instruction& in : program.instructions) {
    // A declaration takes its name from its usage, because one opcode covers the whole family of
    // dcl forms.
    if (in.op == Opcode::Dcl) {
      out << kUsages[static_cast<int>(in.usage)];
      // A zero index is left out, so dcl_texcoord0 and dcl_texcoord both come back as
      // dcl_texcoord.
      if (in.usageIndex != 0) out << in.usageIndex;
      if (in.dest.centroid) out << "_centroid";
    } else {
      out << mnemonic(in.op);
      if (in.dest.saturate) out << "_sat";
    }
    // The suffixes come out in a fixed order, _sat or _centroid before _pp. The result is compared
    // as text, so a source that writes them the other way round would not match even though it
    // means the same.
    if (in.dest.partialPrecision) out << "_pp";
    // The first operand follows a space and later ones a comma. Whichever part writes the first
    // operand switches the separator, which lets the source loop serve instructions with and
    // without a destination.
    const char* separator = " ";
    // The operand of texkill is held as a source, so there is no destination to print and its
    // source takes the leading space.
    if (in.op != Opcode::Texkill) {
      out << separator << registerText(in.dest.reg);
      separator = ", ";
      // A full mask is the default and is left out. An oDepth destination is written without a
      // mask in the source text, so none is printed whatever the stored mask is.
      if (in.dest.mask != 0xF && in.dest.reg.file != RegFile::DepthOut) {
        out << ".";
        // Bit c of the mask stands for the letter at position c, so 0x5, with bits 0 and 2 set, is
        // written as .xz.
        for (int c = 0; c < 4; ++c) {
          if (in.dest.mask & (1 << c)) out << "xyzw"[c];
        }
      }
    }
    // The stream prints a float with up to six significant digits and no trailing zeros. A def
    // value written as 1.0, or with more digits than that, would not come back letter for letter.
    if (in.op == Opcode::Def) {
      for (float value : in.values) out << ", " << value;
    }
    for (const Source& src : in.sources) {
      out << separator << (src.negate ? "-" : "") << registerText(src.reg)
          << (src.absolute ? "_abs" : "");
      separator = ", ";
      // Two bits per component, the first component lowest. For .yzxw the selectors are 1, 2, 0
      // and 3, which gives 1 + (2 << 2) + (0 << 4) + (3 << 6) = 0xC9. The identity .xyzw is 0xE4
      // and is not printed.
      const unsigned s = src.swizzle;
      // In these four values the same selector is repeated four times, so the lowest two bits name
      // the letter: 0x55 has selector 1 and is written .y.
      if (s == 0x00 || s == 0x55 || s == 0xAA || s == 0xFF) {
        out << "." << "xyzw"[s & 3];
      } else if (s != 0xE4) {
        out << ".";
        // Other swizzles are written with four letters. A shortened one therefore comes back
        // longer: .yx is stored as 0x01 and printed as .yxxx.
        for (int i = 0; i < 4; ++i) out << "xyzw"[(s >> (2 * i)) & 3];
      }
    }
    out << "\n";
  }
  return out.str();
}

// The instruction lines of an assembly text: comments, empty lines and the
// version removed, white space trimmed.
std::string instructionLines(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  std::string line;
  bool version = true;
  while (std::getline(in, line)) {
    // Only comments that begin with // are cut. A text that uses the ; form would keep its comment
    // here and fail the comparison. Without a // the search gives npos, and substr then keeps the
    // whole line.
    line = line.substr(0, line.find("//"));
    const std::size_t begin = line.find_first_not_of(" \t");
    // Lines left empty once the comment is gone are skipped before the version is looked for, so
    // leading comment lines do not count as the version.
    if (begin == std::string::npos) continue;
    // The length is the last kept position plus one, minus the first. For "  mov " these are 4 and
    // 2, which leaves the 3 characters of "mov".
    line = line.substr(begin, line.find_last_not_of(" \t") + 1 - begin);
    // The first line with content is dropped as the version without a look at what it says.
    if (version) {
      version = false;
      continue;
    }
    out += line + "\n";
  }
  return out;
}

// Assembles `text`, which must succeed, and decodes the encoding.
Program assembledProgram(const std::string& text) {
  // The checks here are EXPECT and not ASSERT, because a fatal assertion needs a function that
  // returns void. After a failure the function therefore goes on and returns whatever program
  // decode left behind.
  const Assembly assembly = assemble(text);
  EXPECT_EQ(assembly.result, D3D_OK) << assembly.errors;
  EXPECT_TRUE(assembly.errorsNull);
  Program program;
  std::string error;
  EXPECT_TRUE(decode(assembly.words.data(), assembly.words.size(), &program, &error)) << error;
  // Encoding the decoded program again must give the same words. This catches a field that decode
  // loses, even if no test looks at that field directly.
  EXPECT_EQ(encode(program), assembly.words);
  return program;
}

TEST(D3DXAssembleShaderTest, AssemblesEveryBenchmarkTextToItsOwnInstructions) {
  // Two targets, ps2b and ps2a, share the profile PS_2_X, so the profile alone does not identify
  // the text. The trace message names the target for that reason.
  const struct {
    const char* target;
    Profile profile;
  } kTargets[] = {{"ps20", Profile::PS_2_0},
                  {"ps2b", Profile::PS_2_X},
                  {"ps2a", Profile::PS_2_X},
                  {"ps30", Profile::PS_3_0}};
  // Kernel ids are taken to run from 0 to kKernelCount - 1 without gaps, so that each number in
  // the loop can be cast to one.
  for (int k = 0; k < kestrel::kKernelCount; ++k) {
    for (const auto& target : kTargets) {
      const std::string text =
          kestrel::shaderText(static_cast<kestrel::KernelId>(k), target.target);
      SCOPED_TRACE(testing::Message() << "kernel " << k << " target " << target.target);
      const Program program = assembledProgram(text);
      EXPECT_EQ(program.profile, target.profile);
      // The comparison is textual. A benchmark text must keep to the spelling that disassemble
      // produces: lower case, a comma and one space between operands, and no explicit zero usage
      // index.
      EXPECT_EQ(disassemble(program), instructionLines(text));
    }
  }
}

TEST(D3DXAssembleShaderTest, AssemblesThePassthroughShaders) {
  const Program pixel = assembledProgram(kPassthroughPixelShader);
  EXPECT_EQ(pixel.profile, Profile::PS_2_0);
  EXPECT_EQ(disassemble(pixel), instructionLines(kPassthroughPixelShader));

  const Program vertex = assembledProgram(kPassthroughVertexShader);
  EXPECT_EQ(vertex.profile, Profile::VS_1_1);
  std::string expected = instructionLines(kPassthroughVertexShader);
  // instructionLines keeps the source spelling, while disassemble drops the zero index. The 13
  // characters of dcl_texcoord0 are replaced by the form without it. The other indices, 1 to 7,
  // are printed as written.
  expected.replace(expected.find("dcl_texcoord0"), 13, "dcl_texcoord");
  EXPECT_EQ(disassemble(vertex), expected);
  // Instruction 0 declares the position, so texture coordinate n is declared by instruction n + 1:
  // index 1 is dcl_texcoord0 and index 8 is dcl_texcoord7.
  EXPECT_EQ(vertex.instructions[1].usage, DclUsage::Texcoord);
  EXPECT_EQ(vertex.instructions[8].usageIndex, 7u);
}

TEST(D3DXAssembleShaderTest, EncodesThePassthroughPixelShaderWordByWord) {
  // The header is the magic word, the profile and the total word count, which includes header and
  // end word. Each instruction starts with its operand word count in the upper half and its opcode
  // in the lower: 0x00060015 is opcode 0x15 with 6 operand words. A destination takes a register
  // word and a mask word, a source a register word and a swizzle word, and a dcl adds a usage
  // word. For texld that is 2 + 2 + 2 = 6.
  const std::vector<std::uint32_t> expected = {
      kShaderMagic, 2, 24,
      0x00030002, 0x00030000, 0x3, 0,                           // dcl t0.xy
      0x00030002, 0x00040000, 0xF, 4,                           // dcl_2d s0
      0x00060015, 0x00000000, 0xF, 0x00030000, 0xE4, 0x00040000, 0xE4,  // texld r0, t0, s0
      0x00040003, 0x00050000, 0xF, 0x00000000, 0xE4,           // mov oC0, r0
      0};
  EXPECT_EQ(assemble(kPassthroughPixelShader).words, expected);
}

TEST(D3DXAssembleShaderTest, EncodesModifiersUsagesAndValues) {
  // Each line carries something the passthrough shader lacks: def values, a usage index,
  // destination modifiers, a negated absolute source and a shortened swizzle.
  const Assembly assembly = assemble(
      "ps_3_0\ndef c1, -1.5, 0, 2, 1\ndcl_texcoord2_centroid_pp v3.xy\ndcl_cube s2\n"
      "mov_sat_pp r0.xz, -c1_abs.yzxw\ntexld r1, v3.yx, s2\nmov oC0, r1\n");
  ASSERT_EQ(assembly.result, D3D_OK) << assembly.errors;
  // In the destination word the low four bits are the mask, 0x10 is _sat, 0x20 is _pp and 0x40 is
  // _centroid. A usage word keeps the index from bit 8 up, so dcl_texcoord2 is 2 | 2 << 8. Source
  // modifiers sit above the swizzle byte: negation and _abs together give 0x300. Values of def are
  // stored as float bits, -1.5 being 0xBFC00000. The total is 3 + 7 + 4 + 4 + 5 + 7 + 5 + 1 = 36.
  const std::vector<std::uint32_t> expected = {
      kShaderMagic, 4, 36,
      0x00060001, 0x00020001, 0xF, 0xBFC00000, 0, 0x40000000, 0x3F800000,  // def
      0x00030002, 0x00010003, 0x3 | 0x20 | 0x40, 2 | 2 << 8,                // dcl_texcoord2
      0x00030002, 0x00040002, 0xF, 5,                                       // dcl_cube s2
      0x00040003, 0x00000000, 0x5 | 0x10 | 0x20, 0x00020001, 0xC9 | 0x300,  // mov_sat_pp
      0x00060015, 0x00000001, 0xF, 0x00010003, 0x01, 0x00040002, 0xE4,      // texld
      0x00040003, 0x00050000, 0xF, 0x00000001, 0xE4,                        // mov oC0, r1
      0};
  EXPECT_EQ(assembly.words, expected);
}

// A program and the message it is rejected with ("" when it assembles).
struct Case {
  // Joined with newlines before assembling. An entry may contain newlines of its own, which the
  // line number in the error has to count.
  std::vector<std::string> lines;
  // Compared in full, with the "line N: " prefix but without the terminating NUL.
  std::string error;
};

// An accepted program must also be decodable, so the assembler cannot pass something the decoder's
// own validation refuses. A rejected one must leave the shader null and give exactly the expected
// message. As the comparison is exact, each case also fixes which of several possible errors is
// reported first.
void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string text = joined(c.lines);
    // The whole program goes into the trace, because the cases of a table share the same lines of
    // test code.
    SCOPED_TRACE(text);
    const Assembly assembly = assemble(text);
    if (c.error.empty()) {
      EXPECT_EQ(assembly.result, D3D_OK) << assembly.errors;
      EXPECT_FALSE(assembly.shaderNull);
      EXPECT_TRUE(assembly.errorsNull);
      Program program;
      std::string error;
      EXPECT_TRUE(decode(assembly.words.data(), assembly.words.size(), &program, &error))
          << error;
    } else {
      EXPECT_EQ(assembly.result, D3DERR_INVALIDCALL);
      EXPECT_TRUE(assembly.shaderNull);
      EXPECT_FALSE(assembly.errorsNull);
      EXPECT_TRUE(assembly.errorsTerminated);
      EXPECT_EQ(assembly.errors, c.error);
    }
  }
}

TEST(D3DXAssembleShaderTest, ReadsVersionsCommentsAndLayout) {
  expectCases({
      {{"vs_1_1", "dcl_position v0", "mov oPos, v0"}, ""},
      {{"VS.1.1", "DCL_POSITION V0", "MOV OPOS, V0"}, ""},
      {{"Ps_2_X", "Mov oC0, C0"}, ""},
      {{"  ps_3_0 ; the version", "", "\t// comment line", "mov oC0, c0 // done", " "}, ""},
      {{"ps_2_0\r", "mov oC0,c0\r"}, ""},
      {{}, "line 1: missing version line (vs_1_1, ps_2_0, ps_2_x or ps_3_0)"},
      {{"// nothing", ""}, "line 2: missing version line (vs_1_1, ps_2_0, ps_2_x or ps_3_0)"},
      {{"mov oC0, c0"},
       "line 1: expected the version (vs_1_1, ps_2_0, ps_2_x or ps_3_0), found 'mov'"},
      {{"", "ps_4_0"},
       "line 2: expected the version (vs_1_1, ps_2_0, ps_2_x or ps_3_0), found 'ps_4_0'"},
      {{"ps.2.0"},
       "line 1: expected the version (vs_1_1, ps_2_0, ps_2_x or ps_3_0), found 'ps.2.0'"},
      {{"ps_2_0 mov"}, "line 1: unexpected 'mov' after the version"},
      {{"ps_2_0", "ps_2_0"}, "line 2: unknown instruction 'ps_2_0'"},
      {{"ps_2_0", "nop"}, "line 2: unknown instruction 'nop'"},
      {{"ps_2_0", "texldp r0, t0, s0"}, "line 2: unknown instruction 'texldp'"},
      {{"ps_2_0", "mov oC0 c0"}, "line 2: malformed operand 'oC0 c0'"},
      {{"ps_2_0", "mov oC0, c0,"}, "line 2: missing operand"},
      {{"ps_2_0", "mov oC0, , c0"}, "line 2: missing operand"},
      {{"ps_2_0", "mov oC0, c0, c1"}, "line 2: mov takes 2 operands, found 3"},
      {{"ps_2_0", "mov oC0"}, "line 2: mov takes 2 operands, found 1"},
      {{"ps_2_0", "texkill"}, "line 2: texkill takes 1 operand, found 0"},
      {{"ps_2_0", "mov oC0, c0", "#"}, "line 3: unknown instruction '#'"},
      {{"ps_2_0", "mov oC0, c[0]"}, "line 2: unknown register 'c[0]'"},
      {{"ps_2_0", "mov oC0, c12345"}, "line 2: unknown register 'c12345'"},
      {{"ps_2_0", "mov oC0, q0"}, "line 2: unknown register 'q0'"},
      {{"ps_2_0", "mov oC0, c"}, "line 2: unknown register 'c'"},
      {{"ps_2_0", "mov oC0, oDepthx"}, "line 2: unknown register 'oDepthx'"},
      {{"ps_2_0", "mov -r0, c0"}, "line 2: unknown register '-r0'"},
      {{"ps_2_0", "mov r0_abs, c0"}, "line 2: malformed destination 'r0_abs'"},
  });
}

// The whole literal, NULs included.
template <std::size_t N>
std::string withNul(const char (&literal)[N]) {
  // N counts the terminator the compiler adds, so N - 1 keeps the written characters. Constructing
  // from the pointer alone would stop at the first embedded NUL.
  return std::string(literal, N - 1);
}

TEST(D3DXAssembleShaderTest, RejectsBytesOutsidePrintableText) {
  const struct {
    // Held as a string with a length, because the first text contains a NUL at which a plain char
    // pointer would seem to end.
    std::string text;
    std::string error;
  } kCases[] = {
      {withNul("ps_2_0\nmov oC0,\0 c0\n"), "line 2: unexpected byte 0x00"},
      {"ps_2_0\n\x01\n", "line 2: unexpected byte 0x01"},
      {"\xff\xfe" "ps_2_0\n", "line 1: unexpected byte 0xff"},
      {"ps_2_0\nmov oC0, c0 \x80\n", "line 2: unexpected byte 0x80"},
  };
  // The offending byte is reported with two hex digits and the line it stands on, even where the
  // rest of that line is a valid instruction.
  for (const auto& c : kCases) {
    const Assembly assembly = assemble(c.text);
    EXPECT_EQ(assembly.result, D3DERR_INVALIDCALL);
    EXPECT_EQ(assembly.errors, c.error);
  }
  // Any bytes inside a comment are fine.
  EXPECT_EQ(assemble(withNul("ps_2_0 // \0\xff\x01\nmov oC0, c0 ;\x80\n")).result, D3D_OK);
}

// Checked from both sides: a text cut short must not be completed from what would follow, and
// bytes after the given length must have no effect.
TEST(D3DXAssembleShaderTest, NeverReadsPastTheLength) {
  const std::string text = kPassthroughPixelShader;
  // Stopping inside the last instruction cuts its operands off.
  const std::string cut = text.substr(0, text.find("mov") + 3);
  EXPECT_EQ(assemble(cut).errors, "line 5: mov takes 2 operands, found 0");
  // What lies past the length is not read.
  std::vector<char> bytes(text.begin(), text.end());
  // If read, these bytes would form a sixth line whose mov lacks its operands, and the call would
  // fail.
  bytes.insert(bytes.end(), {'m', 'o', 'v', '\n'});
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  // The length passed is that of the original text, four bytes less than the vector holds.
  EXPECT_EQ(D3DXAssembleShader(bytes.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0,
                               &shader, &errors),
            D3D_OK);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(errors, nullptr);
  EXPECT_EQ(shader->Release(), 0u);
}

// The order of lines matters, since a temporary must be written before it is read. In the first
// program r4 is filled one component at a time by rcp, rsq, dp3 and dp4 before min reads it whole.
// In the last one min r5.xyz may read r4 although r4.w is never written, because the mask leaves w
// out. A line moved or removed here can make a later one invalid.
TEST(D3DXAssembleShaderTest, AcceptsEveryInstructionAndFormOfEachProfile) {
  expectCases({
      {{"ps_2_0", "def c0, 1, -2.5, +.25, 3e2", "def c31, 0.5e-3, -0, 1E+2, 7.", "dcl t0.xy",
        "dcl t7", "dcl v0", "dcl v1.rgb", "dcl_2d s0", "dcl_cube s1", "dcl_volume s15",
        "texld r0, t0, s0", "texld r1, t7, s1", "texld r2, r1, s15", "texkill t0", "texkill r2",
        "add r3, r0, c0", "sub r3, r3, -c31", "mul r3.xy, r3, v0", "mad r3, r3, v1, r0",
        "rcp r4.x, r3.x", "rsq r4.y, r3.w", "dp3 r4.z, r3, c0", "dp4 r4.w, r3, c0",
        "min r5, r4, c0.yzxw", "max r5, r5, c0.zxyw", "cmp r6, r5, c0.wzyx, -r4", "frc r6, r6",
        "abs r7, r6", "exp r8, r7.z", "log r8.y, r7.y", "pow r9, r8.x, c0.w",
        "lrp r10, r9, r8, r7", "mov_sat r11, r10", "mov_pp r11, r10", "mul_sat_pp r11, r11, c1.x",
        "MOV R11.RGBA, R11.BBBB", "mov oC0, r11", "mov oC1, r0", "mov oDepth, r0.x"},
       ""},
      {{"ps_2_x", "dcl_centroid t0.xy", "dcl_pp v1", "dcl_2d s0", "texld r31, t0, s0",
        "mul r0, r31.x, c0.xyyy", "add r1, r0.xy, v1.wzxy", "mov oC0, r1"},
       ""},
      {{"ps_3_0", "def c223, 0, 0, 0, 1", "dcl_texcoord v0.xy", "dcl_texcoord7_centroid v9",
        "dcl_color1 v1", "dcl_color v2.x", "dcl_2d s0", "texld r0, v0.yxzw, s0",
        "texld oC1, v9, s0", "texkill v9", "texkill r0", "add r1, r0_abs, -v1_abs.x",
        "mad oC0.x, r1.x, v2.x, c223.w", "mov oC0.yzw, r0", "mov_sat oDepth, r1.y",
        "add oDepth, r1.x, -c0_abs.y"},
       ""},
      {{"vs.1.1", "def c95, 1, 1, 1, 1", "dcl_position v0", "dcl_texcoord v1", "dcl_texcoord7 v15",
        "dp4 oPos.x, v0, c0", "dp4 oPos.y, v0, c1", "mov oPos.zw, v0", "mov r0, v1",
        "add r1, r0, c95", "sub r1, r1, -c2.x", "mul r2, r1, r1.wxyz", "mad r3, r2, r1, r0",
        "rcp r4.x, r3.x", "rsq r4.y, r3.y", "dp3 r4.z, r3, r2", "min r5.xyz, r4, r3",
        "max r6, r3, r2", "frc r7, r6", "exp r8, r7.x", "log r9, r8.y", "mov r11, r9",
        "mov oT0, r11", "mov oT7.xy, v15", "mov oD0, c0", "mov oD1, -r6"},
       ""},
  });
}

// The first range error is expected even where the program also lacks its required output, so a
// bad register is reported before the check of the whole program. Similarly, dcl t0 in vs_1_1 is
// refused because the register is not available, not for the form of the declaration. Note that
// ps_2_x raises the temporaries to r31 but keeps the constants at c31.
TEST(D3DXAssembleShaderTest, ChecksRegisterFilesAndRangesPerProfile) {
  expectCases({
      {{"ps_2_0", "mov r12, c0", "mov oC0, c0"},
       "line 2: r12 is out of range in ps_2_0 (r0 to r11)"},
      {{"ps_2_0", "mov oC0, c32"}, "line 2: c32 is out of range in ps_2_0 (c0 to c31)"},
      {{"ps_2_0", "dcl t8"}, "line 2: t8 is out of range in ps_2_0 (t0 to t7)"},
      {{"ps_2_0", "dcl v2"}, "line 2: v2 is out of range in ps_2_0 (v0 to v1)"},
      {{"ps_2_0", "dcl_2d s16"}, "line 2: s16 is out of range in ps_2_0 (s0 to s15)"},
      {{"ps_2_0", "mov oC4, c0"}, "line 2: oC4 is out of range in ps_2_0 (oC0 to oC3)"},
      {{"ps_2_0", "mov oPos, c0"}, "line 2: oPos is not available in ps_2_0"},
      {{"ps_2_0", "mov oT0, c0"}, "line 2: oT0 is not available in ps_2_0"},
      {{"ps_2_0", "mov oD0, c0"}, "line 2: oD0 is not available in ps_2_0"},
      {{"ps_2_x", "mov r31, c0", "mov oC0, r31"}, ""},
      {{"ps_2_x", "mov r32, c0"}, "line 2: r32 is out of range in ps_2_x (r0 to r31)"},
      {{"ps_2_x", "mov oC0, c32"}, "line 2: c32 is out of range in ps_2_x (c0 to c31)"},
      {{"ps_3_0", "mov r32, c0"}, "line 2: r32 is out of range in ps_3_0 (r0 to r31)"},
      {{"ps_3_0", "mov oC0, c224"}, "line 2: c224 is out of range in ps_3_0 (c0 to c223)"},
      {{"ps_3_0", "dcl_texcoord v10"}, "line 2: v10 is out of range in ps_3_0 (v0 to v9)"},
      {{"ps_3_0", "dcl t0"}, "line 2: t0 is not available in ps_3_0"},
      {{"vs_1_1", "mov r12, c0"}, "line 2: r12 is out of range in vs_1_1 (r0 to r11)"},
      {{"vs_1_1", "mov oPos, c96"}, "line 2: c96 is out of range in vs_1_1 (c0 to c95)"},
      {{"vs_1_1", "dcl_texcoord v16"}, "line 2: v16 is out of range in vs_1_1 (v0 to v15)"},
      {{"vs_1_1", "mov oT8, c0"}, "line 2: oT8 is out of range in vs_1_1 (oT0 to oT7)"},
      {{"vs_1_1", "mov oD2, c0"}, "line 2: oD2 is out of range in vs_1_1 (oD0 to oD1)"},
      {{"vs_1_1", "mov oC0, c0"}, "line 2: oC0 is not available in vs_1_1"},
      {{"vs_1_1", "mov oDepth, c0.x"}, "line 2: oDepth is not available in vs_1_1"},
      {{"vs_1_1", "dcl t0"}, "line 2: t0 is not available in vs_1_1"},
      {{"vs_1_1", "dcl_2d s0"}, "line 2: s0 is not available in vs_1_1"},
      // Read-only inputs and constants, write-only outputs, samplers.
      {{"ps_2_0", "dcl t0", "mov t0, c0"}, "line 3: t0 is read-only"},
      {{"ps_2_0", "dcl v0", "mov v0, c0"}, "line 3: v0 is read-only"},
      {{"ps_2_0", "mov c0, c1"}, "line 2: c0 is read-only"},
      {{"ps_2_0", "mov r0, oC0"}, "line 2: oC0 is write-only"},
      {{"ps_2_0", "mov r0, oDepth"}, "line 2: oDepth is write-only"},
      {{"ps_2_0", "dcl_2d s0", "mov r0, s0"},
       "line 3: s0 can only be the sampler operand of texld"},
      {{"ps_2_0", "mov s0, c0"}, "line 2: s0 can only be the sampler operand of texld"},
      {{"vs_1_1", "mov r0, oPos"}, "line 2: oPos is write-only"},
      {{"vs_1_1", "mov r0, oT1"}, "line 2: oT1 is write-only"},
  });
}

TEST(D3DXAssembleShaderTest, ChecksOpcodesAndModifiersPerProfile) {
  const std::string vsHead = "vs_1_1\ndcl_position v0\n";  // lines 1 and 2
  // The return type is spelled out because a braced list gives a lambda nothing to deduce it from.
  // The closing mov to oPos completes the program, so the tested line is what is wrong with it.
  auto vs = [&vsHead](const std::string& line) -> std::vector<std::string> {
    return {vsHead + line, "mov oPos, v0"};
  };
  // Availability comes before operand checks: texld in vs_1_1 is refused as an instruction, not
  // for its undeclared s0. One leading minus is taken as negation and the rest must be a register,
  // so --c0 is reported as the unknown register -c0. Scalar instructions need a repeated letter,
  // and even an explicit .xyzw does not count as one.
  expectCases({
      {vs("texld r0, v0, s0"), "line 3: texld is not available in vs_1_1"},
      {vs("texkill r0"), "line 3: texkill is not available in vs_1_1"},
      {vs("cmp r0, v0, v0, v0"), "line 3: cmp is not available in vs_1_1"},
      {vs("abs r0, v0"), "line 3: abs is not available in vs_1_1"},
      {vs("pow r0, v0.x, v0.y"), "line 3: pow is not available in vs_1_1"},
      {vs("lrp r0, v0, v0, v0"), "line 3: lrp is not available in vs_1_1"},
      {vs("mov_sat r0, v0"), "line 3: _sat is not available in vs_1_1"},
      {vs("mov_pp r0, v0"), "line 3: _pp is not available in vs_1_1"},
      {vs("mov r0, v0_abs"), "line 3: _abs is not available in vs_1_1"},
      {{"ps_2_0", "mov oC0, c0_abs"}, "line 2: _abs is not available in ps_2_0"},
      {{"ps_2_x", "mov r0, c0_abs", "mov oC0, r0"}, "line 2: _abs is not available in ps_2_x"},
      {{"ps_2_0", "mov r0, c0_bx2"}, "line 2: unknown source modifier '_bx2'"},
      {{"ps_2_0", "mov r0, c0_abs_abs"}, "line 2: unknown source modifier '_abs_abs'"},
      {{"ps_2_0", "mov r0, --c0"}, "line 2: unknown register '-c0'"},
      {{"ps_2_0", "mov_sat_sat r0, c0"}, "line 2: modifier '_sat' is given twice"},
      {{"ps_2_0", "mov_x2 r0, c0"}, "line 2: unknown modifier '_x2'"},
      {{"ps_2_0", "mov_ r0, c0"}, "line 2: unknown modifier '_'"},
      {{"ps_2_x", "mov_centroid r0, c0"},
       "line 2: _centroid is only allowed on input declarations"},
      {{"ps_2_0", "texkill_pp r0"}, "line 2: texkill takes no modifiers"},
      {{"ps_2_0", "def_pp c0, 0, 0, 0, 0"}, "line 2: def takes no modifiers"},
      {{"ps_2_0", "rcp r0, c0"},
       "line 2: rcp needs a replicate swizzle (.x, .y, .z or .w) on its sources"},
      {{"ps_3_0", "rsq r0, c0.xy"},
       "line 2: rsq needs a replicate swizzle (.x, .y, .z or .w) on its sources"},
      {{"ps_2_x", "exp r0, c0.xyzw"},
       "line 2: exp needs a replicate swizzle (.x, .y, .z or .w) on its sources"},
      {vs("log r0, v0"), "line 3: log needs a replicate swizzle (.x, .y, .z or .w) on its sources"},
      {{"ps_2_0", "pow r0, c0.x, c1"},
       "line 2: pow needs a replicate swizzle (.x, .y, .z or .w) on its sources"},
  });
}

TEST(D3DXAssembleShaderTest, ChecksWriteMasksAndSwizzles) {
  // A mask needs its letters in order and without repeats, and cannot mix xyzw with rgba. A short
  // swizzle repeats its last letter before it is checked, so c0.xy is reported as .xyyy in ps_2_0,
  // while a swizzle that cannot be read at all is quoted as written. The oDepth cases write oC0
  // first, so that the accepted ones are complete programs.
  expectCases({
      {{"ps_2_0", "mov r0.yx, c0"}, "line 2: bad write mask '.yx'"},
      {{"ps_2_0", "mov r0.xx, c0"}, "line 2: bad write mask '.xx'"},
      {{"ps_2_0", "mov r0., c0"}, "line 2: bad write mask '.'"},
      {{"ps_2_0", "mov r0.xyzwx, c0"}, "line 2: bad write mask '.xyzwx'"},
      {{"ps_2_0", "mov r0.xg, c0"}, "line 2: bad write mask '.xg'"},
      {{"ps_2_0", "mov r0.q, c0"}, "line 2: bad write mask '.q'"},
      {{"ps_2_0", "mov r0.x.y, c0"}, "line 2: bad write mask '.x.y'"},
      {{"ps_2_0", "mov r0, c0.xyyy"}, "line 2: swizzle .xyyy is not allowed in ps_2_0"},
      {{"ps_2_0", "mov r0, c0.xy"}, "line 2: swizzle .xyyy is not allowed in ps_2_0"},
      {{"ps_2_0", "mov r0, -c0.wxyz"}, "line 2: swizzle .wxyz is not allowed in ps_2_0"},
      {{"ps_2_0", "mov r0, c0.xq"}, "line 2: bad swizzle '.xq'"},
      {{"ps_2_0", "mov r0, c0.xyzwx"}, "line 2: bad swizzle '.xyzwx'"},
      {{"ps_2_0", "mov r0, c0.xg"}, "line 2: bad swizzle '.xg'"},
      {{"ps_2_0", "mov r0, c0."}, "line 2: bad swizzle '.'"},
      {{"ps_3_0", "mov oC0, c0.wxyz"}, ""},
      {{"ps_2_x", "mov r0, c0.ar", "mov oC0, r0"}, ""},
      // Shader model 2 colour outputs: mov only, full mask, plain source, once.
      {{"ps_2_0", "mov oC0.x, c0"}, "line 2: oC0 takes no write mask in ps_2_0"},
      {{"ps_2_x", "add oC0, c0, c0"}, "line 2: oC0 can only be written by mov in ps_2_x"},
      {{"ps_2_0", "mov_sat oC0, c0"}, "line 2: oC0 is written without modifiers in ps_2_0"},
      {{"ps_2_0", "mov_pp oC0, c0"}, "line 2: oC0 is written without modifiers in ps_2_0"},
      {{"ps_2_0", "mov oC0, c0.x"},
       "line 2: mov to oC0 takes a source without swizzle or modifier in ps_2_0"},
      {{"ps_2_x", "mov oC0, -c0"},
       "line 2: mov to oC0 takes a source without swizzle or modifier in ps_2_x"},
      {{"ps_2_0", "mov oC0, c0", "mov oC0, c1"}, "line 3: oC0 is written twice in ps_2_0"},
      {{"ps_3_0", "mov oC0, c0", "add_sat oC0.xy, c1, c1"}, ""},
      // oDepth: scalar, from replicate swizzles; shader model 2: mov, plain, once.
      {{"ps_2_0", "mov oC0, c0", "mov oDepth.x, c0.x"}, "line 3: oDepth takes no write mask"},
      {{"ps_3_0", "mov oC0, c0", "mov oDepth, c0"},
       "line 3: writing oDepth needs a replicate swizzle (.x, .y, .z or .w) on every source"},
      {{"ps_3_0", "mov oC0, c0", "add oDepth, c0.x, c1.xy"},
       "line 3: writing oDepth needs a replicate swizzle (.x, .y, .z or .w) on every source"},
      {{"ps_2_0", "mov oC0, c0", "add oDepth, c0.x, c0.y"},
       "line 3: oDepth can only be written by mov in ps_2_0"},
      {{"ps_2_x", "mov oC0, c0", "mov_sat oDepth, c0.x"},
       "line 3: oDepth is written without modifiers in ps_2_x"},
      {{"ps_2_0", "mov oC0, c0", "mov oDepth, -c0.x"},
       "line 3: mov to oDepth takes a source without modifier in ps_2_0"},
      {{"ps_2_0", "mov oC0, c0", "mov oDepth, c0.x", "mov oDepth, c0.y"},
       "line 4: oDepth is written twice in ps_2_0"},
      {{"ps_3_0", "mov oC0, c0", "mov oDepth, c0.x", "mov oDepth, c0.y"}, ""},
  });
}

// The kind of operand is judged before its declaration: a constant used as the coordinate is
// refused for what it is, while t1 and s1 are of the right kind and fail for not being declared.
// The register named in the message depends on the profile, t# in shader model 2 and v# in ps_3_0.
TEST(D3DXAssembleShaderTest, ChecksTextureInstructions) {
  const std::string ps20 = "ps_2_0\ndcl t0\ndcl_2d s0";     // lines 1 to 3
  const std::string ps30 = "ps_3_0\ndcl_texcoord v0\ndcl_2d s0";  // lines 1 to 3
  expectCases({
      {{ps20, "texld r0.xy, t0, s0"}, "line 4: texld writes r# with the full write mask"},
      {{ps20, "texld oC0, t0, s0"}, "line 4: texld writes r# with the full write mask"},
      {{ps30, "texld oC0.x, v0, s0"}, "line 4: texld writes r# or oC# with the full write mask"},
      {{ps30, "texld oDepth, v0, s0"}, "line 4: texld writes r# or oC# with the full write mask"},
      {{ps20, "texld r0, t0.yx, s0"}, "line 4: texld coordinate takes no swizzle in ps_2_0"},
      {{"ps_2_x\ndcl t0\ndcl_2d s0", "texld r0, t0.x, s0"},
       "line 4: texld coordinate takes no swizzle in ps_2_x"},
      {{ps20, "texld r0, -t0, s0"}, "line 4: texld coordinate takes no modifier"},
      {{ps30, "texld r0, v0_abs, s0"}, "line 4: texld coordinate takes no modifier"},
      {{ps20, "texld r0, c0, s0"}, "line 4: texld coordinate must be t# or r#"},
      {{ps30, "texld r0, c0, s0"}, "line 4: texld coordinate must be v# or r#"},
      {{ps20, "texld r0, t0, c0"}, "line 4: texld sampler operand must be s#"},
      {{ps30, "texld r0, v0, s0.x"}, "line 4: texld sampler takes no swizzle or modifier"},
      {{ps20, "texld r0, t0, s1"}, "line 4: s1 is not declared"},
      {{ps20, "texld r0, t1, s0"}, "line 4: t1 is not declared"},
      {{ps30, "texld r0, v0.yx, s0", "mov oC0, r0"}, ""},
      {{ps20, "texkill c0"}, "line 4: texkill operand must be t# or r#"},
      {{ps30, "texkill c0"}, "line 4: texkill operand must be v# or r#"},
      {{ps30, "texkill t0"}, "line 4: t0 is not available in ps_3_0"},
      {{ps20, "texkill t0.x"}, "line 4: texkill takes its operand without swizzle or modifier"},
      {{ps20, "texkill -t0"}, "line 4: texkill takes its operand without swizzle or modifier"},
      {{ps20, "texkill t1"}, "line 4: t1 is not declared"},
      {{ps20, "texkill t0", "texld r0, t0, s0", "mov oC0, r0"}, ""},
  });
}

TEST(D3DXAssembleShaderTest, ChecksDeclarationsAndDefinitions) {
  // Usage index 0 may be left out, so dcl_texcoord and dcl_texcoord0 name the same semantic and
  // clash even on different registers. Numbers are stricter than C's strtod: nan, inf and 0x10 are
  // refused. The range is that of a float, whose largest value is about 3.4028e38, so 3.4e38
  // passes, 1e39 fails although a double could hold it, and 1e400 fails in the same way.
  expectCases({
      {{"ps_2_0", "dcl_centroid t0"}, "line 2: _centroid is not available in ps_2_0"},
      {{"ps_2_0", "dcl_texcoord t0"}, "line 2: ps_2_0 inputs are declared with plain dcl"},
      {{"ps_2_x", "dcl_color v0"}, "line 2: ps_2_x inputs are declared with plain dcl"},
      {{"ps_2_0", "dcl_2d t0"}, "line 2: dcl_2d declares a sampler s#"},
      {{"ps_3_0", "dcl_volume v0"}, "line 2: dcl_volume declares a sampler s#"},
      {{"ps_2_0", "dcl s0"}, "line 2: s0 is declared with dcl_2d, dcl_cube or dcl_volume"},
      {{"ps_3_0", "dcl_texcoord s0"}, "line 2: s0 is declared with dcl_2d, dcl_cube or dcl_volume"},
      {{"ps_2_0", "dcl_2d s0.x"}, "line 2: dcl_2d takes s# without a write mask"},
      {{"ps_2_0", "dcl_cube_pp s0"}, "line 2: dcl_cube takes no modifiers"},
      {{"ps_2_0", "dcl_sat t0"}, "line 2: dcl takes no _sat"},
      {{"ps_2_0", "dcl r0"}, "line 2: r0 cannot be declared"},
      {{"ps_2_0", "dcl c0"}, "line 2: c0 cannot be declared"},
      {{"ps_2_0", "dcl oC0"}, "line 2: oC0 cannot be declared"},
      {{"ps_2_0", "dcl_normal v0"}, "line 2: unknown declaration 'dcl_normal'"},
      {{"ps_3_0", "dcl_texcoord100 v0"}, "line 2: unknown declaration 'dcl_texcoord100'"},
      {{"ps_3_0", "dcl v0"}, "line 2: ps_3_0 inputs are declared with dcl_texcoord or dcl_color"},
      {{"ps_3_0", "dcl_position v0"},
       "line 2: ps_3_0 inputs are declared with dcl_texcoord or dcl_color"},
      {{"ps_3_0", "dcl_texcoord8 v0"},
       "line 2: usage index 8 is out of range for dcl_texcoord (0 to 7)"},
      {{"ps_3_0", "dcl_color2 v0"}, "line 2: usage index 2 is out of range for dcl_color (0 to 1)"},
      {{"ps_3_0", "dcl_texcoord v0", "dcl_texcoord0 v1"},
       "line 3: semantic texcoord0 is declared twice"},
      {{"vs_1_1", "dcl v0"},
       "line 2: vs_1_1 inputs are declared with dcl_position or dcl_texcoord"},
      {{"vs_1_1", "dcl_color v0"},
       "line 2: vs_1_1 inputs are declared with dcl_position or dcl_texcoord"},
      {{"vs_1_1", "dcl_texcoord v1.xy"}, "line 2: vs_1_1 inputs are declared without a write mask"},
      {{"vs_1_1", "dcl_position v0.xyz"},
       "line 2: vs_1_1 inputs are declared without a write mask"},
      {{"vs_1_1", "dcl_position1 v0"},
       "line 2: usage index 1 is out of range for dcl_position (0 to 0)"},
      {{"vs_1_1", "dcl_texcoord_centroid v0"}, "line 2: _centroid is not available in vs_1_1"},
      {{"vs_1_1", "dcl_position v0", "dcl_position0 v1"},
       "line 3: semantic position0 is declared twice"},
      {{"ps_2_0", "dcl t0", "dcl t0.xy"}, "line 3: t0 is declared twice"},
      {{"ps_2_0", "dcl_2d s0", "dcl_cube s0"}, "line 3: s0 is declared twice"},
      {{"ps_2_0", "def c0, 0, 0, 0, 0", "def c0, 1, 1, 1, 1"}, "line 3: c0 is defined twice"},
      {{"ps_2_0", "mov oC0, c0", "dcl t0"},
       "line 3: dcl must come before the first arithmetic or texture instruction"},
      {{"ps_2_0", "mov oC0, c0", "def c1, 0, 0, 0, 0"},
       "line 3: def must come before the first arithmetic or texture instruction"},
      {{"ps_2_0", "mov r0, v0"}, "line 2: v0 is not declared"},
      {{"vs_1_1", "mov oPos, v0"}, "line 2: v0 is not declared"},
      // def: a constant register, whole, and four finite numbers.
      {{"ps_2_0", "def r0, 1, 2, 3, 4"}, "line 2: def writes a constant register c#"},
      {{"ps_2_0", "def c0.x, 1, 2, 3, 4"}, "line 2: def takes c# without a write mask"},
      {{"ps_2_0", "def c32, 1, 2, 3, 4"}, "line 2: c32 is out of range in ps_2_0 (c0 to c31)"},
      {{"ps_2_0", "def c0, 1, 2, 3"}, "line 2: def takes 5 operands, found 4"},
      {{"ps_2_0", "def c0, 1, 2, 3, 4, 5"}, "line 2: def takes 5 operands, found 6"},
      {{"ps_2_0", "def c0, 1, 2, 3, x"}, "line 2: bad number 'x'"},
      {{"ps_2_0", "def c0, nan, 0, 0, 0"}, "line 2: bad number 'nan'"},
      {{"ps_2_0", "def c0, inf, 0, 0, 0"}, "line 2: bad number 'inf'"},
      {{"ps_2_0", "def c0, 1.2.3, 0, 0, 0"}, "line 2: bad number '1.2.3'"},
      {{"ps_2_0", "def c0, 1e, 0, 0, 0"}, "line 2: bad number '1e'"},
      {{"ps_2_0", "def c0, ., 0, 0, 0"}, "line 2: bad number '.'"},
      {{"ps_2_0", "def c0, -, 0, 0, 0"}, "line 2: bad number '-'"},
      {{"ps_2_0", "def c0, 0x10, 0, 0, 0"}, "line 2: bad number '0x10'"},
      {{"ps_2_0", "def c0, 1.0f, 0, 0, 0"}, "line 2: bad number '1.0f'"},
      {{"ps_2_0", "def c0, 1e39, 0, 0, 0"}, "line 2: number '1e39' is out of range"},
      {{"ps_2_0", "def c0, -4e38, 0, 0, 0"}, "line 2: number '-4e38' is out of range"},
      {{"ps_2_0", "def c0, 1e400, 0, 0, 0"}, "line 2: number '1e400' is out of range"},
      {{"ps_2_0", "def c0, 3.4e38, -1e-30, 0, 0", "mov oC0, c0"}, ""},
  });
}

TEST(D3DXAssembleShaderTest, ChecksReadsOfTemporariesAndWholePrograms) {
  // Reads are tracked per component. For mov, add and mad the write mask decides which are read:
  // mov r2.x, r1 needs just r1.x. dp3 reads x, y and z whatever its mask, dp4 reads w too, and
  // texkill reads x, y and z. texld reads as many as the declared sampler needs, two for dcl_2d
  // and three for dcl_cube. The message names the first component missing. A missing oC0 or oPos
  // is known only at the end, so the last line is reported, even if it is a comment.
  expectCases({
      {{"ps_2_0", "mov oC0, r0"}, "line 2: r0.x is read before it is written"},
      {{"ps_2_0", "mov r1.x, c0", "mov r2, r1"}, "line 3: r1.y is read before it is written"},
      {{"ps_2_0", "mov r1.x, c0", "mov r2.x, r1", "mov r3, r1.x", "mov oC0, r3"}, ""},
      {{"ps_2_0", "mov r1.xyw, c0", "dp3 r2.x, r1, c0"},
       "line 3: r1.z is read before it is written"},
      {{"ps_2_0", "mov r1.xyz, c0", "dp3 r2, r1, c0", "dp4 r2, r1, c0"},
       "line 4: r1.w is read before it is written"},
      {{"ps_2_0", "mov r1.x, c0", "rcp r2, r1.y"}, "line 3: r1.y is read before it is written"},
      {{"ps_2_0", "mov r1.y, c0", "mad r2.y, r1, r1, r1", "add r3.x, r1.y, r1.y", "mov oC0, c0"},
       ""},
      {{"ps_2_0", "dcl_2d s0", "mov r1.x, c0", "texld r0, r1, s0"},
       "line 4: r1.y is read before it is written"},
      {{"ps_2_0", "dcl_cube s0", "mov r1.xy, c0", "texld r0, r1, s0"},
       "line 4: r1.z is read before it is written"},
      {{"ps_2_0", "dcl_2d s0", "mov r1.xy, c0", "texld r0, r1, s0", "mov oC0, r0"}, ""},
      {{"ps_2_0", "mov r1.xy, c0", "texkill r1"}, "line 3: r1.z is read before it is written"},
      {{"ps_2_0", "mov r1.xyz, c0", "texkill r1", "mov oC0, c0"}, ""},
      {{"ps_2_0", "mov r1, c0", "mov r1.x, r1.y", "mov oC0, r1"}, ""},
      // What a whole program must do, reported at the last line.
      {{"ps_2_0", "dcl t0", "", "// the end"}, "line 4: pixel shader does not write oC0"},
      {{"ps_3_0", "mov oC1, c0"}, "line 2: pixel shader does not write oC0"},
      {{"ps_2_0"}, "line 1: pixel shader does not write oC0"},
      {{"ps_2_0", "mov oC0, c0", "mov oC2, c0"}, "line 3: oC2 is written but oC1 is not"},
      {{"ps_2_0", "mov oC0, c0", "mov oC1, c0", "mov oC2, c0", "mov oC3, c0"}, ""},
      {{"ps_3_0", "mov oC0, c0", "mov oC3, c0"}, ""},
      {{"vs_1_1", "mov oT0, c0"}, "line 2: vertex shader does not write oPos"},
  });
}

TEST(D3DXAssembleShaderTest, ChecksInstructionLimits) {
  // The head, then `added` copies of the instruction fill the profile up.
  const struct {
    std::string head;
    std::string instruction;
    // Chosen so that head and copies together land exactly on the limit: 1 + 63 = 64 arithmetic
    // instructions, 2 + 510 = 512 in ps_2_x, and 1 + 127 = 128 in vs_1_1. Declarations do not
    // count, so the two dcl lines in the texture case leave room for the full 32.
    int added;
    // Without the "line N: " prefix, which depends on how many lines the program has grown to.
    std::string error;
  } kCases[] = {
      {"ps_2_0\nmov oC0, c0\n", "add r0, c0, c1", 63,
       "more than 64 arithmetic instructions in ps_2_0"},
      {"ps_2_0\ndcl t0\ndcl_2d s0\nmov oC0, c0\n", "texld r0, t0, s0", 32,
       "more than 32 texture instructions in ps_2_0"},
      {"ps_2_x\nmov r31, c0\nmov oC0, c0\n", "texkill r31", 510,
       "more than 512 instructions in ps_2_x"},
      {"ps_3_0\nmov oC0, c0\n", "mov oC0, c1", 511, "more than 512 instructions in ps_3_0"},
      {"vs_1_1\nmov oPos, c0\n", "mov oT0, c1", 127, "more than 128 instructions in vs_1_1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.head);
    std::string text = c.head;
    for (int i = 0; i < c.added; ++i) text += c.instruction + "\n";
    // The full program must still assemble. Otherwise a limit that is one too low would go
    // unnoticed, as the longer program would fail as well.
    const Assembly full = assemble(text);
    EXPECT_EQ(full.result, D3D_OK) << full.errors;
    text += c.instruction + "\n";
    // Each line ends in a newline, so the number of newlines is the number of the last line, where
    // the one instruction too many stands. In the first case that is 2 + 63 + 1 = 66.
    const int lastLine = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(assemble(text).errors, "line " + std::to_string(lastLine) + ": " + c.error);
  }
}

TEST(D3DXAssembleShaderTest, RejectsArgumentsItDoesNotSupport) {
  const std::string text = kPassthroughPixelShader;
  // A macro array ends with an entry of null pointers, as D3DX has no count parameter for it.
  const D3DXMACRO macros[] = {{"A", "1"}, {nullptr, nullptr}};
  // Any non-null pointer will do for this argument. It does not point to a real include handler,
  // so this relies on the call refusing it without calling through it.
  ID3DXInclude* const include = reinterpret_cast<ID3DXInclude*>(const_cast<D3DXMACRO*>(macros));
  const struct {
    const D3DXMACRO* defines;
    ID3DXInclude* include;
    DWORD flags;
    // A plain pointer and not a string, so that the last case can pass null.
    const char* text;
    // These messages have no "line N: " prefix, since the fault is in the arguments and not in a
    // line of the text.
    std::string error;
  } kCases[] = {
      {macros, nullptr, 0, text.c_str(), "macro definitions are not supported"},
      {nullptr, include, 0, text.c_str(), "include handlers are not supported"},
      {nullptr, nullptr, 1, text.c_str(), "assembler flags are not supported"},
      {nullptr, nullptr, 0, nullptr, "no shader text"},
  };
  for (const auto& c : kCases) {
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    // The length stays that of the real text even in the null case, so the refusal there comes
    // from the pointer and not from an empty length.
    EXPECT_EQ(D3DXAssembleShader(c.text, static_cast<UINT>(text.size()), c.defines, c.include,
                                 c.flags, &shader, &errors),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(shader, nullptr);
    ASSERT_NE(errors, nullptr);
    EXPECT_STREQ(static_cast<const char*>(errors->GetBufferPointer()), c.error.c_str());
    // The size counts the terminating NUL, hence the one added to the length of the message.
    EXPECT_EQ(errors->GetBufferSize(), c.error.size() + 1);
    errors->Release();
  }
  // No place for the shader, or none for the errors: the call still fails cleanly.
  ID3DXBuffer* errors = nullptr;
  // The text is valid here, so the failure comes from the missing place for the shader. The error
  // buffer is still handed out and has to be released.
  EXPECT_EQ(D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0,
                               nullptr, &errors),
            D3DERR_INVALIDCALL);
  ASSERT_NE(errors, nullptr);
  errors->Release();
  ID3DXBuffer* shader = nullptr;
  // The 7 bytes are the version and its newline. The program writes no oC0 and so must fail, and
  // the call has to cope with having nowhere to put the message.
  EXPECT_EQ(D3DXAssembleShader("ps_2_0\n", 7, nullptr, nullptr, 0, &shader, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(shader, nullptr);
}

TEST(D3DXAssembleShaderTest, BuffersCountTheirReferences) {
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  const std::string text = kPassthroughPixelShader;
  ASSERT_EQ(D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0,
                               &shader, &errors),
            D3D_OK);
  ASSERT_NE(shader, nullptr);
  // AddRef and Release return the count after the change. One reference comes from the call, so
  // this makes two.
  EXPECT_EQ(shader->AddRef(), 2u);
  EXPECT_EQ(shader->Release(), 1u);
  // Read after the first Release to show that the contents stay valid while a reference remains.
  // The next Release drops the last one, and the pointer must not be used after it.
  EXPECT_EQ(static_cast<const std::uint32_t*>(shader->GetBufferPointer())[0], kShaderMagic);
  EXPECT_EQ(shader->Release(), 0u);
}

// A valid encoding with one word changed, and the decoder's message.
TEST(ShaderDecodeTest, RejectsWhatEncodeWouldNotProduce) {
  // Word positions in this encoding: 0 to 2 the header, 3 to 6 dcl t0, 7 to 10 dcl_2d s0, 11 to 17
  // texld, 18 to 22 mov and 23 the end word. The indices and the "at word" numbers in the table
  // refer to these.
  const std::vector<std::uint32_t> valid = assemble(kPassthroughPixelShader).words;
  ASSERT_EQ(valid.size(), 24u);
  // Two kinds of message appear. Damage found while reading the words names a word position. Words
  // that read well but form a program the profile forbids give "invalid program" and an
  // instruction index from 0. With a total of 23, mov would occupy words 18 to 22 and leave none
  // for the end word. Changing word 4 to 0x00030001 declares t1 instead of t0, so the error
  // appears two instructions later, at texld.
  const struct {
    std::size_t index;  // the word changed (valid.size(): one word appended)
    std::uint32_t value;
    std::string error;
  } kCases[] = {
      {0, 0x53394B45, "not a shader encoding (bad magic word)"},
      {1, 0, "unknown profile 0"},
      {1, 5, "unknown profile 5"},
      {2, 3, "shader encoding of 3 words is too short"},
      {2, 25, "shader encoding of 25 words exceeds the 24 available"},
      {2, 0xFFFFFFFF, "shader encoding of 4294967295 words exceeds the 24 available"},
      {2, 23, "mov at word 18 runs past the end word"},
      {3, 0x00030017, "unknown opcode 23 at word 3"},
      {3, 0x00040002, "dcl at word 3 has 4 operand words, not 3"},
      {3, 0x00030003, "mov at word 3 has 3 operand words, not 4"},
      {3, 0, "end word at word 3 before the last word"},
      {4, 0x000A0000, "malformed operand of dcl at word 3"},
      {5, 0x83, "malformed operand of dcl at word 3"},
      {6, 7, "malformed operand of dcl at word 3"},
      {15, 0x4E4, "malformed operand of texld at word 11"},
      {4, 0x00030008, "invalid program: instruction 0: t8 is out of range in ps_2_0 (t0 to t7)"},
      {5, 0, "invalid program: instruction 0: empty write mask"},
      {6, 1, "invalid program: instruction 0: ps_2_0 inputs are declared with plain dcl"},
      {4, 0x00030001, "invalid program: instruction 2: t0 is not declared"},
      {15, 0x1E4, "invalid program: instruction 2: texld coordinate takes no modifier"},
      {23, 1, "the last word is not the end word"},
      {18, 0x00040010, "invalid program: instruction 3: oC0 can only be written by mov in ps_2_0"},
      {21, 0x00000001, "invalid program: instruction 3: r1.x is read before it is written"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "word " << c.index << " = " << c.value);
    // Each case starts from a fresh copy, so the changes do not add up and the message belongs to
    // one changed word.
    std::vector<std::uint32_t> words = valid;
    words[c.index] = c.value;
    Program program;
    std::string error;
    EXPECT_FALSE(decode(words.data(), words.size(), &program, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ShaderDecodeTest, ReadsOnlyWhatItIsGiven) {
  std::vector<std::uint32_t> words = assemble(kPassthroughPixelShader).words;
  Program program;
  std::string error;
  // A null pointer is fine with a count of 0, because the count is checked against the three
  // header words before anything is read.
  EXPECT_FALSE(decode(nullptr, 0, &program, &error));
  EXPECT_EQ(error, "shader encoding is shorter than its header");
  EXPECT_FALSE(decode(words.data(), 2, &program, &error));
  EXPECT_EQ(error, "shader encoding is shorter than its header");
  // From three words on the header can be read, so the failure comes from its total of 24 being
  // more than is available.
  for (std::size_t available = 3; available < words.size(); ++available) {
    // A copy of exactly `available` words: a read past it shows under ASan.
    const std::vector<std::uint32_t> prefix(words.begin(), words.begin() + available);
    EXPECT_FALSE(decode(prefix.data(), prefix.size(), &program, &error));
    EXPECT_EQ(error, "shader encoding of 24 words exceeds the " + std::to_string(available) +
                         " available");
  }
  // Words past the total are not the encoding's.
  words.push_back(0xDEADBEEF);
  // The total in the header is still 24, so decoding ends at word 23 and the extra word changes
  // nothing.
  EXPECT_TRUE(decode(words.data(), words.size(), &program, &error)) << error;
  // An end word before the last one leaves words trailing after it.
  words[2] = 26;
  // The total is now 26, and two zero words follow the real end word at 23. The decoder must
  // refuse an end word at any place but the last, here word 25.
  words.back() = 0;
  words.push_back(0);
  EXPECT_FALSE(decode(words.data(), words.size(), &program, &error));
  EXPECT_EQ(error, "end word at word 23 before the last word");
}

TEST(ShaderDecodeTest, RejectsValuesNoAssemblerAccepts) {
  std::vector<std::uint32_t> words = assemble("ps_2_0\ndef c0, 1, 2, 3, 4\nmov oC0, c0\n").words;
  // 3 header words, 7 for def, 5 for mov and the end word. The def starts at word 3, so its values
  // are words 6 to 9.
  ASSERT_EQ(words.size(), 16u);
  Program program;
  std::string error;
  // Float bits whose exponent is all ones: plus and minus infinity and two NaNs. The text form has
  // no way to write them, so they can arrive only as words.
  for (std::uint32_t bits : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u}) {
    std::vector<std::uint32_t> changed = words;
    // Word 8 is the third value of the def, the 3 in the text.
    changed[8] = bits;
    EXPECT_FALSE(decode(changed.data(), changed.size(), &program, &error));
    EXPECT_EQ(error, "invalid program: instruction 0: def value is not a finite number");
  }
  // The untouched words still decode, which shows that the rejections above came from the changed
  // value. The fourth value checks that the floats arrive in order.
  ASSERT_TRUE(decode(words.data(), words.size(), &program, &error));
  EXPECT_EQ(program.instructions[0].values[3], 4.0f);
}

TEST(ShaderProfileTest, DescribesEachProfile) {
  using kestrel_platform::shadercode::hasOpcode;
  using kestrel_platform::shadercode::isPixelProfile;
  using kestrel_platform::shadercode::maxInstructions;
  using kestrel_platform::shadercode::registerCount;
  using kestrel_platform::shadercode::swizzleAllowed;
  EXPECT_FALSE(isPixelProfile(Profile::VS_1_1));
  EXPECT_TRUE(isPixelProfile(Profile::PS_2_0) && isPixelProfile(Profile::PS_2_X) &&
              isPixelProfile(Profile::PS_3_0));
  EXPECT_EQ(maxInstructions(Profile::VS_1_1), 128u);
  // The sum of the separate limits of 64 arithmetic and 32 texture instructions. The other
  // profiles have a single limit.
  EXPECT_EQ(maxInstructions(Profile::PS_2_0), 96u);
  EXPECT_EQ(maxInstructions(Profile::PS_2_X), 512u);
  EXPECT_EQ(maxInstructions(Profile::PS_3_0), 512u);
  EXPECT_EQ(registerCount(Profile::PS_2_X, RegFile::Temp), 32u);
  // A count of zero stands for a register file the profile does not have, which matches the
  // message that t0 is not available in ps_3_0.
  EXPECT_EQ(registerCount(Profile::PS_3_0, RegFile::Texture), 0u);
  // End marks the close of an encoding and is not an instruction a program may contain, so no
  // profile should offer it; one is checked here.
  EXPECT_FALSE(hasOpcode(Profile::PS_3_0, Opcode::End));
  EXPECT_TRUE(hasOpcode(Profile::VS_1_1, Opcode::Frc));
  int allowed = 0;
  // Goes through each possible swizzle byte. The counter is an int because a std::uint8_t would
  // wrap from 255 to 0 and the loop would never end.
  for (int s = 0; s < 256; ++s) {
    // Adds 1 for each swizzle allowed, as true converts to 1. The total catches an extra swizzle
    // as well as a missing one.
    allowed += swizzleAllowed(Profile::PS_2_0, static_cast<std::uint8_t>(s));
    EXPECT_TRUE(swizzleAllowed(Profile::PS_2_X, static_cast<std::uint8_t>(s)));
  }
  EXPECT_EQ(allowed, 8);  // identity, four replicates, .yzxw, .zxyw, .wzyx
}

}  // namespace
