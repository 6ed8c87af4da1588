// The benchmark kernels' shader texts and GPU descriptors.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/descriptors.h"
#include "bench/shadertexts.h"

namespace {

using kestrel::KernelId;
using kestrel::kGPUTargetCount;
using kestrel::kGPUTargets;
using kestrel::kKernelCount;
using kestrel::shaderText;

// Indexed by the numeric value of KernelId, so the order must follow the enum. A larger
// kKernelCount without new names here would leave null pointers at the end, which the trace
// messages would then turn into strings.
const char* const kKernelNames[kKernelCount] = {
    "copy_float",  "copy_float4",  "ops1_float",  "ops1_float4",
    "ops16_float", "ops16_float4", "ops64_float", "ops64_float4",
};

KernelId kernelAt(int k) { return static_cast<KernelId>(k); }
// Relies on the float and float4 kernels alternating, float first: index 2 is ops1_float and index
// 3 is ops1_float4. A kernel added out of this pattern would get the wrong annotation block and
// chain in the tests below.
bool isFloat4(int k) { return k % 2 == 1; }
// The Direct3D targets are the ones named "ps..."; "fp30", "fp40" and "arb" start with other
// letters. An empty name gives false, since reading index 0 of an empty std::string yields the
// null character.
bool isDirect3D(const std::string& target) { return target[0] == 'p'; }

// Multiply-adds in the kernel's chain; 0 for the copy and ops1 kernels.
int madCount(KernelId k) {
  // A multiply-add counts as two operations, so Ops16 has 8 of them and Ops64 has 32.
  switch (k) {
    case KernelId::Ops16Float:
    case KernelId::Ops16Float4: return 8;
    case KernelId::Ops64Float:
    case KernelId::Ops64Float4: return 32;
    default: return 0;
  }
}

// The text's lines without their line feeds; a missing final line feed
// leaves the last fragment as a line of its own.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty lines are kept, because the separator checks depend on them: "a\n\nb" gives "a", "" and
  // "b".
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // When the text ends with a line feed, start equals the size and no extra empty line is added.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Moves past each inserted text, so a replacement that contains the searched text is not replaced
// again. The searched text must not be empty, or the loop would never end. With no match the input
// comes back unchanged, which is why callers check that something changed.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The first word of an instruction line.
std::string opcode(const std::string& line) {
  // Skips the indent of Direct3D lines, so "    mad r0.w, r0.x" gives "mad". A blank line gives an
  // empty word, and a line with no space after its first word, such as "END", gives the rest of
  // the line.
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  return line.substr(start, line.find(' ', start) - start);
}

// Compares line by line first, so that a failure names the line instead of printing two long
// texts. The final comparison of the whole strings is still needed: linesOf gives the same lines
// with or without a last line feed.
void expectSameText(const std::string& actual, const std::string& expected) {
  const std::vector<std::string> got = linesOf(actual);
  const std::vector<std::string> want = linesOf(expected);
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(actual, expected);
}

// The annotation blocks come in four forms. Direct3D ones start their lines with "//" and the
// others with "##", the comment signs of those assembly languages, and the 1 or 4 after "s:" and
// "o:" follows float or float4. These strings must stay above kFullTexts, which joins them while
// it is being initialised, in order of definition.
const std::string kD3DBlock1 =
    "//!!VXKN\n"
    "//narg:2\n"
    "//s:1:stream_in\n"
    "//o:1:stream_out\n"
    "//workspace:1024\n"
    "//!!multipleOutputInfo:0:1:\n"
    "//!!fullAddressTrans:0:\n"
    "//!!reductionFactor:0:\n";
const std::string kD3DBlock4 =
    "//!!VXKN\n"
    "//narg:2\n"
    "//s:4:stream_in\n"
    "//o:4:stream_out\n"
    "//workspace:1024\n"
    "//!!multipleOutputInfo:0:1:\n"
    "//!!fullAddressTrans:0:\n"
    "//!!reductionFactor:0:\n";
const std::string kGLBlock1 =
    "##!!VXKN\n"
    "##narg:2\n"
    "##s:1:stream_in\n"
    "##o:1:stream_out\n"
    "##workspace:1024\n"
    "##!!multipleOutputInfo:0:1:\n"
    "##!!fullAddressTrans:0:\n"
    "##!!reductionFactor:0:\n";
const std::string kGLBlock4 =
    "##!!VXKN\n"
    "##narg:2\n"
    "##s:4:stream_in\n"
    "##o:4:stream_out\n"
    "##workspace:1024\n"
    "##!!multipleOutputInfo:0:1:\n"
    "##!!fullAddressTrans:0:\n"
    "##!!reductionFactor:0:\n";

// Returns a reference to one of the four strings above, which live as long as the program, so
// callers may hold on to it.
const std::string& blockFor(const std::string& target, bool float4) {
  if (isDirect3D(target)) return float4 ? kD3DBlock4 : kD3DBlock1;
  return float4 ? kGLBlock4 : kGLBlock1;
}

// Twelve comment lines that follow the opening of an "fp40" text with a float output. Only the
// arguments, profile and __output_0 lines change for another profile or element type, as the next
// constant shows.
const std::string kCgcFp40Float =
    "# cgc version 1.4.0001, build date Mar  9 2006 20:52:26\n"
    "# command line args: -quiet -DCGC=1 -profile fp40 -DUSERECT=1\n"
    "#vendor NVIDIA Corporation\n"
    "#version 1.0.02\n"
    "#profile fp40\n"
    "#program main\n"
    "#semantic main._tex_stream_in : TEXUNIT0\n"
    "#semantic main.__workspace : C0\n"
    "#var samplerRECT _tex_stream_in : TEXUNIT0 : texunit 0 : 0 : 1\n"
    "#var float2 _tex_stream_in_pos : $vin.TEXCOORD0 : TEX0 : 1 : 1\n"
    "#var float __output_0 : $vout.COLOR0 : COL : 2 : 1\n"
    "#var float4 __workspace : C0 : c[0] : 3 : 0\n";
const std::string kCgcFp30Float4 =
    "# cgc version 1.4.0001, build date Mar  9 2006 20:52:26\n"
    "# command line args: -quiet -DCGC=1 -profile fp30 -DUSERECT=1\n"
    "#vendor NVIDIA Corporation\n"
    "#version 1.0.02\n"
    "#profile fp30\n"
    "#program main\n"
    "#semantic main._tex_stream_in : TEXUNIT0\n"
    "#semantic main.__workspace : C0\n"
    "#var samplerRECT _tex_stream_in : TEXUNIT0 : texunit 0 : 0 : 1\n"
    "#var float2 _tex_stream_in_pos : $vin.TEXCOORD0 : TEX0 : 1 : 1\n"
    "#var float4 __output_0 : $vout.COLOR0 : COL : 2 : 1\n"
    "#var float4 __workspace : C0 : c[0] : 3 : 0\n";

// The expected text is complete, from the version line to the end of the annotation block, so a
// change to either part must be copied here.
struct FullText {
  KernelId kernel;
  const char* target;
  std::string expected;
};

// Ops16Float is spelled out for five targets to show how each writes its result. In "ps20" and
// "arb" the last multiply-add writes r0.x, the other components are cleared, and r0 is then moved
// to the output; "ps30", "fp30" and "fp40" write the output directly. In the "ps2a" and "ps30"
// CopyFloat texts c0 is (1, 0, 0, 0), so multiplying r0.x by c0.xyyy gives (x, 0, 0, 0) in a
// single instruction.
const FullText kFullTexts[] = {
    {KernelId::Ops16Float, "ps20",
     "    ps_2_0\n"
     "    def c0, 0, 0, 0, 0\n"
     "    dcl t0.xy\n"
     "    dcl_2d s0\n"
     "    texld r0, t0, s0\n"
     "    mad r0.w, r0.x, r0.x, r0.x\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.x, r0.x, r0.w, r0.w\n"
     "    mov r0.yzw, c0.x\n"
     "    mov oC0, r0\n"
     "\n"
     " \n" + kD3DBlock1},
    {KernelId::Ops16Float, "ps30",
     "    ps_3_0\n"
     "    def c0, 0, 0, 0, 0\n"
     "    dcl_texcoord v0.xy\n"
     "    dcl_2d s0\n"
     "    texld r0, v0, s0\n"
     "    mad r0.w, r0.x, r0.x, r0.x\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad r0.w, r0.x, r0.w, r0.w\n"
     "    mad oC0.x, r0.x, r0.w, r0.w\n"
     "    mov oC0.yzw, c0.x\n"
     "\n"
     " \n" + kD3DBlock1},
    {KernelId::Ops16Float, "arb",
     "!!ARBfp1.0\n"
     "PARAM c0 = {0, 0, 0, 0};\n"
     "OUTPUT oC0 = result.color;\n"
     "TEMP r0;\n"
     "ATTRIB t0 = fragment.texcoord[0];\n"
     "TEX r0, t0, texture[0], RECT;\n"
     "MAD r0.w, r0.x, r0.x, r0.x;\n"
     "MAD r0.w, r0.x, r0.w, r0.w;\n"
     "MAD r0.w, r0.x, r0.w, r0.w;\n"
     "MAD r0.w, r0.x, r0.w, r0.w;\n"
     "MAD r0.w, r0.x, r0.w, r0.w;\n"
     "MAD r0.w, r0.x, r0.w, r0.w;\n"
     "MAD r0.w, r0.x, r0.w, r0.w;\n"
     "MAD r0.x, r0.x, r0.w, r0.w;\n"
     "MOV r0.yzw, c0.x;\n"
     "MOV oC0, r0;\n"
     "END\n"
     " \n" + kGLBlock1},
    {KernelId::Ops16Float, "fp30",
     "!!FP1.0\n"
     "# cgc version 1.4.0001, build date Mar  9 2006 20:52:26\n"
     "# command line args: -quiet -DCGC=1 -profile fp30 -DUSERECT=1\n"
     "#vendor NVIDIA Corporation\n"
     "#version 1.0.02\n"
     "#profile fp30\n"
     "#program main\n"
     "#semantic main._tex_stream_in : TEXUNIT0\n"
     "#semantic main.__workspace : C0\n"
     "#var samplerRECT _tex_stream_in : TEXUNIT0 : texunit 0 : 0 : 1\n"
     "#var float2 _tex_stream_in_pos : $vin.TEXCOORD0 : TEX0 : 1 : 1\n"
     "#var float __output_0 : $vout.COLOR0 : COL : 2 : 1\n"
     "#var float4 __workspace : C0 : c[0] : 3 : 0\n"
     "TEX   R0.x, f[TEX0], TEX0, RECT;\n"
     "MADR  R0.y, R0.x, R0.x, R0.x;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  o[COLR].x, R0, R0.y, R0.y;\n"
     "END \n" + kGLBlock1},
    {KernelId::Ops16Float, "fp40",
     "!!ARBfp1.0\n"
     "OPTION NV_fragment_program2;\n"
     "# cgc version 1.4.0001, build date Mar  9 2006 20:52:26\n"
     "# command line args: -quiet -DCGC=1 -profile fp40 -DUSERECT=1\n"
     "#vendor NVIDIA Corporation\n"
     "#version 1.0.02\n"
     "#profile fp40\n"
     "#program main\n"
     "#semantic main._tex_stream_in : TEXUNIT0\n"
     "#semantic main.__workspace : C0\n"
     "#var samplerRECT _tex_stream_in : TEXUNIT0 : texunit 0 : 0 : 1\n"
     "#var float2 _tex_stream_in_pos : $vin.TEXCOORD0 : TEX0 : 1 : 1\n"
     "#var float __output_0 : $vout.COLOR0 : COL : 2 : 1\n"
     "#var float4 __workspace : C0 : c[0] : 3 : 0\n"
     "PARAM c[1] = { program.local[0] };\n"
     "TEMP R0;\n"
     "TEMP RC;\n"
     "TEMP HC;\n"
     "OUTPUT oCol = result.color;\n"
     "TEX   R0.x, fragment.texcoord[0], texture[0], RECT;\n"
     "MADR  R0.y, R0.x, R0.x, R0.x;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  R0.y, R0.x, R0, R0;\n"
     "MADR  oCol.x, R0, R0.y, R0.y;\n"
     "END \n" + kGLBlock1},
    // Texts where the special cases meet.
    {KernelId::CopyFloat, "ps2a",
     "    ps_2_x\n"
     "    def c0, 1, 0, 0, 0\n"
     "    dcl t0.xy\n"
     "    dcl_2d s0\n"
     "    texld r0, t0, s0\n"
     "    mul r0, r0.x, c0.xyyy\n"
     "    mov oC0, r0\n"
     "\n"
     " \n" + kD3DBlock1},
    {KernelId::CopyFloat, "ps30",
     "    ps_3_0\n"
     "    def c0, 1, 0, 0, 0\n"
     "    dcl_texcoord v0.xy\n"
     "    dcl_2d s0\n"
     "    texld r0, v0, s0\n"
     "    mul oC0, r0.x, c0.xyyy\n"
     "\n"
     " \n" + kD3DBlock1},
    {KernelId::CopyFloat4, "ps30",
     "    ps_3_0\n"
     "    dcl_texcoord v0.xy\n"
     "    dcl_2d s0\n"
     "    texld oC0, v0, s0\n"
     "\n"
     " \n" + kD3DBlock4},
    {KernelId::Ops1Float, "ps30",
     "    ps_3_0\n"
     "    def c0, 0, 0, 0, 0\n"
     "    dcl_texcoord v0.xy\n"
     "    dcl_2d s0\n"
     "    texld r0, v0, s0\n"
     "    add oC0.x, r0.x, r0.x\n"
     "    mov oC0.yzw, c0.x\n"
     "\n"
     " \n" + kD3DBlock1},
    {KernelId::Ops16Float4, "arb",
     "!!ARBfp1.0\n"
     "OUTPUT oC0 = result.color;\n"
     "TEMP r0;\n"
     "TEMP r1;\n"
     "ATTRIB t0 = fragment.texcoord[0];\n"
     "TEX r0, t0, texture[0], RECT;\n"
     "MAD r1, r0, r0, r0;\n"
     "MAD r1, r0, r1, r1;\n"
     "MAD r1, r0, r1, r1;\n"
     "MAD r1, r0, r1, r1;\n"
     "MAD r1, r0, r1, r1;\n"
     "MAD r1, r0, r1, r1;\n"
     "MAD r1, r0, r1, r1;\n"
     "MAD r0, r0, r1, r1;\n"
     "MOV oC0, r0;\n"
     "END\n"
     " \n" + kGLBlock4},
    {KernelId::Ops1Float4, "fp30",
     "!!FP1.0\n" + kCgcFp30Float4 +
     "TEX   R0, f[TEX0], TEX0, RECT;\n"
     "MULR  o[COLR], R0, {2}.x;\n"
     "END \n" + kGLBlock4},
    {KernelId::CopyFloat, "fp40",
     "!!ARBfp1.0\n"
     "OPTION NV_fragment_program2;\n" + kCgcFp40Float +
     "PARAM c[1] = { program.local[0] };\n"
     "TEMP RC;\n"
     "TEMP HC;\n"
     "OUTPUT oCol = result.color;\n"
     "TEX   oCol.x, fragment.texcoord[0], texture[0], RECT;\n"
     "END \n" + kGLBlock1},
    {KernelId::Ops1Float, "fp40",
     "!!ARBfp1.0\n"
     "OPTION NV_fragment_program2;\n" + kCgcFp40Float +
     "#const c[1] = 2\n"
     "PARAM c[2] = { program.local[0],\n"
     "\t\t{ 2 } };\n"
     "TEMP R0;\n"
     "TEMP RC;\n"
     "TEMP HC;\n"
     "OUTPUT oCol = result.color;\n"
     "TEX   R0.x, fragment.texcoord[0], texture[0], RECT;\n"
     "MULR  oCol.x, R0, c[1];\n"
     "END \n" + kGLBlock1},
};

TEST(ShaderText, CompleteTexts) {
  for (const FullText& c : kFullTexts) {
    SCOPED_TRACE(std::string(kKernelNames[static_cast<int>(c.kernel)]) + " for " + c.target);
    expectSameText(shaderText(c.kernel, c.target), c.expected);
  }
}

TEST(ShaderText, EveryTextEndsWithSeparatorAndAnnotationBlock) {
  for (int k = 0; k < kKernelCount; ++k) {
    for (const char* target : kGPUTargets) {
      SCOPED_TRACE(std::string(kKernelNames[k]) + " for " + target);
      const std::string text = shaderText(kernelAt(k), target);
      // Must stop the test here, since back() below is undefined on an empty string.
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
      EXPECT_EQ(text.find('\r'), std::string::npos);
      const std::string& block = blockFor(target, isFloat4(k));
      // Sizes are unsigned, so a text shorter than its block would make the subtraction below wrap
      // around.
      ASSERT_GT(text.size(), block.size());
      // Cuts by length alone; the next check is what proves that the part cut off is the expected
      // block.
      const std::string program = text.substr(0, text.size() - block.size());
      EXPECT_EQ(text.substr(program.size()), block);

      // Only the line before the block may be blank, and only Direct3D
      // programs have an empty line, just before it.
      const std::vector<std::string> lines = linesOf(program);
      const std::string name(target);
      std::vector<std::string> tail;
      // The separator differs by family. Direct3D programs end with an empty line and a line of
      // one space, "arb" with "END" and that one-space line, while "fp30" and "fp40" carry the
      // space on the END line itself.
      if (isDirect3D(name)) {
        tail = {"", " "};
        EXPECT_EQ(lines[lines.size() - 3].substr(0, 4), "    ");
      } else if (name == "arb") {
        tail = {"END", " "};
      } else {
        tail = {"END "};
      }
      ASSERT_GT(lines.size(), tail.size());
      EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
      // Walks the lines before the tail. The bound adds to i instead of subtracting from the line
      // count, so it cannot wrap.
      for (std::size_t i = 0; i + tail.size() < lines.size(); ++i) {
        // Fatal, because back() on the next line needs at least one character.
        ASSERT_FALSE(lines[i].empty()) << "line " << i + 1;
        EXPECT_NE(lines[i].back(), ' ') << "line " << i + 1;
        EXPECT_NE(lines[i], "END") << "line " << i + 1;
        if (isDirect3D(name)) {
          EXPECT_EQ(lines[i].substr(0, 4), "    ") << "line " << i + 1;
        }
      }
    }
  }
}

TEST(ShaderText, OpeningLines) {
  // "ps2a" and "ps2b" open alike, so the version line cannot tell them apart; their differences
  // are tested further down. "fp40" shares its first line with "arb" and is marked by the OPTION
  // line after it.
  const struct {
    const char* target;
    std::vector<std::string> opening;
  } kCases[] = {
      {"fp30", {"!!FP1.0", "# cgc version 1.4.0001, build date Mar  9 2006 20:52:26"}},
      {"fp40", {"!!ARBfp1.0", "OPTION NV_fragment_program2;"}},
      {"arb", {"!!ARBfp1.0"}},
      {"ps20", {"    ps_2_0"}},
      {"ps2b", {"    ps_2_x"}},
      {"ps2a", {"    ps_2_x"}},
      {"ps30", {"    ps_3_0"}},
  };
  for (const auto& c : kCases) {
    for (int k = 0; k < kKernelCount; ++k) {
      SCOPED_TRACE(std::string(kKernelNames[k]) + " for " + c.target);
      const std::vector<std::string> lines = linesOf(shaderText(kernelAt(k), c.target));
      // Keeps the iterator range below inside the vector when a text is too short.
      ASSERT_GE(lines.size(), c.opening.size());
      EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.opening.size()),
                c.opening);
    }
  }
}

TEST(ShaderText, NVIDIAOutputVariableFollowsTheElementType) {
  for (int k = 0; k < kKernelCount; ++k) {
    const std::string expected = std::string("#var ") + (isFloat4(k) ? "float4" : "float") +
                                 " __output_0 : $vout.COLOR0 : COL : 2 : 1";
    // The output variable is the eleventh of the twelve comment lines. "fp30" has one line before
    // the comments, which puts it at index 11; "fp40" also has the OPTION line, hence 12 below.
    EXPECT_EQ(linesOf(shaderText(kernelAt(k), "fp30"))[11], expected) << kKernelNames[k];
    EXPECT_EQ(linesOf(shaderText(kernelAt(k), "fp40"))[12], expected) << kKernelNames[k];
  }
}

// "arb" and "fp40" declare exactly the temporaries their instructions use,
// plus the condition registers RC and HC in "fp40".
TEST(ShaderText, DeclaredTemporariesAreTheUsedOnes) {
  // In the full texts above, TEMP lines appear for these two targets only. Register names are
  // lower case in "arb" and upper case in "fp40", and the search below is case sensitive.
  for (const std::string target : {"arb", "fp40"}) {
    const std::vector<std::string> registers =
        target == "arb" ? std::vector<std::string>{"r0", "r1"}
                        : std::vector<std::string>{"R0", "R1"};
    for (int k = 0; k < kKernelCount; ++k) {
      SCOPED_TRACE(std::string(kKernelNames[k]) + " for " + target);
      std::set<std::string> declared;
      std::set<std::string> used;
      for (const std::string& line : linesOf(shaderText(kernelAt(k), target))) {
        if (line.rfind("TEMP ", 0) == 0) {
          // Drops the five characters of "TEMP " and the final semicolon: "TEMP r0;" has 8
          // characters, so 8 - 6 = 2 are kept, giving "r0".
          declared.insert(line.substr(5, line.size() - 6));
        } else if (line[0] != '#') {
          // This is a plain substring search, so comment lines have to be left out first:
          // "$vout.COLOR0" contains "R0" and would make the "fp40" CopyFloat text, which uses no
          // temporary, seem to use one.
          for (const std::string& r : registers) {
            if (line.find(r) != std::string::npos) used.insert(r);
          }
        }
      }
      // No instruction names these two, so they are added by hand to match their declarations.
      if (target == "fp40") used.insert({"RC", "HC"});
      // Equal sets catch both mistakes: a register used without a declaration and one declared
      // without use.
      EXPECT_EQ(declared, used);
    }
  }
}

TEST(ShaderText, Ps2bDiffersFromPs20OnlyInTheVersionLine) {
  for (int k = 0; k < kKernelCount; ++k) {
    const std::string ps20 = shaderText(kernelAt(k), "ps20");
    const std::string ps2b = shaderText(kernelAt(k), "ps2b");
    // The version line is 4 spaces, 6 characters and a line feed, 11 in all. Checking it first
    // makes the cut at 11 below fall exactly at the start of the second line.
    ASSERT_EQ(ps20.substr(0, 11), "    ps_2_0\n") << kKernelNames[k];
    EXPECT_EQ("    ps_2_x\n" + ps20.substr(11), ps2b) << kKernelNames[k];
  }
}

TEST(ShaderText, Ps2aDiffersFromPs2bInTheFloatChainRegisterAndCopyFloat) {
  for (int k = 0; k < kKernelCount; ++k) {
    const KernelId kernel = kernelAt(k);
    const std::string ps2b = shaderText(kernel, "ps2b");
    // Starts from the "ps2b" text and applies the expected differences to it. Kernels that match
    // neither branch, such as ops1_float and all the float4 ones, must have the same text for both
    // targets.
    std::string expected = ps2b;
    if (kernel == KernelId::CopyFloat) {
      expected = replaceAll(expected, "    def c0, 0, 0, 0, 0\n", "    def c0, 1, 0, 0, 0\n");
      // Both lines have to change together: the mul keeps x only because c0.x is now 1, and clears
      // the rest because c0.y is 0.
      expected = replaceAll(expected, "    mov r0.yzw, c0.x\n", "    mul r0, r0.x, c0.xyyy\n");
      // Without this check, a search text that no longer matched would leave the string unchanged
      // and hide that the two targets had become equal.
      EXPECT_NE(expected, ps2b);
    } else if (madCount(kernel) > 0 && !isFloat4(k)) {
      // Moves the running value to another register: "mad r0.x, r0.x, r0.w, r0.w" becomes "mad
      // r0.x, r0.x, r1.w, r1.w". The "r0.yzw" of the closing mov does not contain "r0.w" and stays
      // as it is.
      expected = replaceAll(expected, "r0.w", "r1.w");
      EXPECT_NE(expected, ps2b);
    }
    EXPECT_EQ(shaderText(kernel, "ps2a"), expected) << kKernelNames[k];
  }
}

// The chain is N consecutive multiply-adds with N - 2 identical middle lines.
TEST(ShaderText, MultiplyAddChains) {
  // The float chain keeps its running value in one spare component, y for the NVIDIA targets and w
  // for the others, while the float4 chain needs a second whole register. "ps2a" is the one target
  // whose float chain uses r1.
  const struct {
    const char* target;
    const char* floatMiddle;
    const char* float4Middle;
  } kCases[] = {
      {"fp30", "MADR  R0.y, R0.x, R0, R0;", "MADR  R1, R0, R1, R1;"},
      {"fp40", "MADR  R0.y, R0.x, R0, R0;", "MADR  R1, R0, R1, R1;"},
      {"arb", "MAD r0.w, r0.x, r0.w, r0.w;", "MAD r1, r0, r1, r1;"},
      {"ps20", "    mad r0.w, r0.x, r0.w, r0.w", "    mad r1, r0, r1, r1"},
      {"ps2b", "    mad r0.w, r0.x, r0.w, r0.w", "    mad r1, r0, r1, r1"},
      {"ps2a", "    mad r1.w, r0.x, r1.w, r1.w", "    mad r1, r0, r1, r1"},
      {"ps30", "    mad r0.w, r0.x, r0.w, r0.w", "    mad r1, r0, r1, r1"},
  };
  for (const auto& c : kCases) {
    for (int k = 0; k < kKernelCount; ++k) {
      SCOPED_TRACE(std::string(kKernelNames[k]) + " for " + c.target);
      const int n = madCount(kernelAt(k));
      const std::vector<std::string> lines = linesOf(shaderText(kernelAt(k), c.target));
      const std::string middle = isFloat4(k) ? c.float4Middle : c.floatMiddle;
      std::vector<std::size_t> mads;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string op = opcode(lines[i]);
        // Direct3D writes the opcode in lower case, "arb" in upper case, and the NVIDIA targets as
        // MADR.
        if (op == "mad" || op == "MAD" || op == "MADR") mads.push_back(i);
      }
      ASSERT_EQ(mads.size(), static_cast<std::size_t>(n));
      // Copy and ops1 kernels have no chain, and front() and back() below are undefined on an
      // empty vector.
      if (n == 0) continue;
      // The span equals the count only if nothing stands between the instructions. For ops16_float
      // on "ps20" they are at indexes 5 to 12, and 12 - 5 + 1 = 8.
      EXPECT_EQ(mads.back() - mads.front() + 1, mads.size());
      // Leaves out both ends, so a chain of 8 compares 6 lines.
      for (std::size_t i = 1; i + 1 < mads.size(); ++i) EXPECT_EQ(lines[mads[i]], middle);
      // The first instruction has no running value yet and reads the loaded input in every
      // operand. The last one writes the result instead of the running value, so neither end may
      // equal the middle line.
      EXPECT_NE(lines[mads.front()], middle);
      EXPECT_NE(lines[mads.back()], middle);
    }
  }
}

TEST(ShaderText, Ops64Lengths) {
  // !!FP1.0, 12 comments, TEX, 32 multiply-adds, "END ", 8 block lines.
  const std::vector<std::string> fp30 = linesOf(shaderText(KernelId::Ops64Float4, "fp30"));
  // 1 + 12 + 1 + 32 + 1 + 8 = 55. The count is fatal because fixed indexes follow: TEX comes after
  // 13 lines, at index 13, the chain fills 14 to 45, and END is at 46.
  ASSERT_EQ(fp30.size(), 55u);
  EXPECT_EQ(fp30[13], "TEX   R0, f[TEX0], TEX0, RECT;");
  EXPECT_EQ(fp30[14], "MADR  R1, R0, R0, R0;");
  EXPECT_EQ(fp30[45], "MADR  o[COLR], R0, R1, R1;");
  EXPECT_EQ(fp30[46], "END ");
  // Version, def, 2 dcl, texld, 32 multiply-adds, 2 movs, 2 separator lines,
  // 8 block lines.
  const std::vector<std::string> ps2a = linesOf(shaderText(KernelId::Ops64Float, "ps2a"));
  // 1 + 1 + 2 + 1 + 32 + 2 + 2 + 8 = 49. Five lines come before the chain, so it fills indexes 5
  // to 36 and the first mov is at 37.
  ASSERT_EQ(ps2a.size(), 49u);
  EXPECT_EQ(ps2a[5], "    mad r1.w, r0.x, r0.x, r0.x");
  EXPECT_EQ(ps2a[36], "    mad r0.x, r0.x, r1.w, r1.w");
  EXPECT_EQ(ps2a[37], "    mov r0.yzw, c0.x");
}

TEST(ShaderText, UnknownTargetsHaveNoText) {
  // Names must match exactly: other case, the shader version's own spelling and a trailing space
  // are all refused. The answer is an empty string, whereas kernelDescriptor ends the process on a
  // bad target index.
  for (const char* target : {"", "cpu", "PS20", "ps_2_0", "fp20", "arb "}) {
    EXPECT_EQ(shaderText(KernelId::CopyFloat, target), "") << '"' << target << '"';
  }
}

void expectInputs(const std::vector<vireo::GPUInput>& inputs, int argument) {
  // A failure here leaves only this helper, not the calling test, but it does protect the indexing
  // below.
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].argument, argument);
  EXPECT_EQ(inputs[0].kind, 0);
}

TEST(KernelDescriptor, EveryDescriptorIsOneMapPassOverItsText) {
  // Both sets hold addresses, not contents, so they show whether two kernel and target pairs share
  // an object.
  std::set<const void*> descriptors;
  std::set<const void*> texts;
  for (int k = 0; k < kKernelCount; ++k) {
    for (int t = 0; t < kGPUTargetCount; ++t) {
      SCOPED_TRACE(std::string(kKernelNames[k]) + " for " + kGPUTargets[t]);
      const vireo::GPUKernelDescriptor& d = kestrel::kernelDescriptor(kernelAt(k), t);
      // A second call must return the same object, so callers can keep the reference and compare
      // descriptors by address.
      EXPECT_EQ(&kestrel::kernelDescriptor(kernelAt(k), t), &d);
      descriptors.insert(&d);
      ASSERT_EQ(d.techniques.size(), 1u);
      const vireo::GPUTechnique& technique = d.techniques[0];
      // The descriptor holds -1 while the annotation block in the text says 0. The two are
      // separate values and each is tested on its own.
      EXPECT_EQ(technique.reductionFactor, -1);
      EXPECT_FALSE(technique.addressTranslation);
      EXPECT_FALSE(technique.fullAddressTranslation);
      ASSERT_EQ(technique.passes.size(), 1u);
      const vireo::GPUPass& pass = technique.passes[0];
      // Fatal, because comparing a null pointer with a std::string below would be undefined.
      ASSERT_NE(pass.shaderText, nullptr);
      texts.insert(pass.shaderText);
      // One side is a std::string, so this compares characters, unlike the pointer stored just
      // above.
      EXPECT_EQ(pass.shaderText, shaderText(kernelAt(k), kGPUTargets[t]));
      // The numbers a shader needs, such as the values in "def c0", are written in its text, so
      // the pass has none to supply.
      EXPECT_TRUE(pass.constants.empty());
      // Argument 1 is the input stream, used both for sampling and for its coordinates, and
      // argument 2 is the output, in the order the annotation blocks list them.
      expectInputs(pass.samplers, 1);
      expectInputs(pass.interpolants, 1);
      expectInputs(pass.outputs, 2);
    }
  }
  const std::size_t all = kKernelCount * kGPUTargetCount;
  EXPECT_EQ(descriptors.size(), all);
  // Some texts are equal in content, such as those of ops1_float for "ps2a" and "ps2b", yet every
  // pair must have its own pointer. Merging equal texts to save space would fail here.
  EXPECT_EQ(texts.size(), all);
}

TEST(KernelDescriptorDeathTest, TargetIndexOutOfRange) {
  // Tries the nearest bad index on each side, one below zero and one past the last target. The
  // call has to end the process and print the message, which EXPECT_DEATH looks for in the error
  // output.
  EXPECT_DEATH(kestrel::kernelDescriptor(KernelId::CopyFloat, -1),
               "kernelDescriptor: target index out of range");
  EXPECT_DEATH(kestrel::kernelDescriptor(KernelId::Ops64Float4, kGPUTargetCount),
               "kernelDescriptor: target index out of range");
}

}  // namespace
