// The shader texts of the benchmark kernels, generated from what the kernels
// have in common: an element type (float or float4) and a body (copy, one
// add, or a chain of multiply-adds).
//
// This file holds no namespace-scope objects that need dynamic
// initialisation: the descriptors call shaderText() while another file's
// statics are being initialised, before main.
#include "bench/shadertexts.h"

#include <string>

namespace kestrel {
namespace {

enum class Body { Copy, Add, MadChain };

struct KernelShape {
  bool float4;
  Body body;
  int madCount;  // multiply-adds in the chain; 0 unless body is MadChain
};

KernelShape shapeOf(KernelId k) {
  switch (k) {
    case KernelId::CopyFloat: return {false, Body::Copy, 0};
    case KernelId::CopyFloat4: return {true, Body::Copy, 0};
    case KernelId::Ops1Float: return {false, Body::Add, 0};
    case KernelId::Ops1Float4: return {true, Body::Add, 0};
    case KernelId::Ops16Float: return {false, Body::MadChain, 8};
    case KernelId::Ops16Float4: return {true, Body::MadChain, 8};
    case KernelId::Ops64Float: return {false, Body::MadChain, 32};
    case KernelId::Ops64Float4: return {true, Body::MadChain, 32};
  }
  return {false, Body::Copy, 0};
}

// A text built line by line; every line ends with a line feed.
class Text {
 public:
  void line(const std::string& s) {
    text_ += s;
    text_ += '\n';
  }

  // t = in * in + in, then madCount - 2 times t = in * t + t, then the last
  // multiply-add writes the result.
  void chain(int madCount, const std::string& first, const std::string& middle,
             const std::string& last) {
    line(first);
    for (int i = 0; i < madCount - 2; ++i) line(middle);
    line(last);
  }

  // The compiler's annotation block; the runtime passes it on unread.
  void annotationBlock(const std::string& prefix, bool float4) {
    const std::string count = float4 ? "4" : "1";
    line(prefix + "!!VXKN");
    line(prefix + "narg:2");
    line(prefix + "s:" + count + ":stream_in");
    line(prefix + "o:" + count + ":stream_out");
    line(prefix + "workspace:1024");
    line(prefix + "!!multipleOutputInfo:0:1:");
    line(prefix + "!!fullAddressTrans:0:");
    line(prefix + "!!reductionFactor:0:");
  }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// "ps20", "ps2b" and "ps2a": the result is assembled in r0 and moved to oC0.
// "ps2a" keeps the float chain's running value in r1.w and builds copy_float's
// (x, 0, 0, 0) with a multiply instead of a move.
void direct3D2(Text& t, const KernelShape& s, const std::string& versionLine, bool ps2a) {
  const bool multiplyOut = ps2a && !s.float4 && s.body == Body::Copy;
  t.line(versionLine);
  if (!s.float4) t.line(multiplyOut ? "    def c0, 1, 0, 0, 0" : "    def c0, 0, 0, 0, 0");
  t.line("    dcl t0.xy");
  t.line("    dcl_2d s0");
  t.line("    texld r0, t0, s0");
  if (s.body == Body::Add) {
    t.line(s.float4 ? "    add r0, r0, r0" : "    add r0.x, r0.x, r0.x");
  } else if (s.body == Body::MadChain) {
    if (s.float4) {
      t.chain(s.madCount, "    mad r1, r0, r0, r0", "    mad r1, r0, r1, r1",
              "    mad r0, r0, r1, r1");
    } else {
      const std::string w = ps2a ? "r1.w" : "r0.w";
      t.chain(s.madCount, "    mad " + w + ", r0.x, r0.x, r0.x",
              "    mad " + w + ", r0.x, " + w + ", " + w, "    mad r0.x, r0.x, " + w + ", " + w);
    }
  }
  if (!s.float4) t.line(multiplyOut ? "    mul r0, r0.x, c0.xyyy" : "    mov r0.yzw, c0.x");
  t.line("    mov oC0, r0");
  t.line("");
  t.line(" ");
}

// "ps30": the last instruction writes oC0 directly.
void direct3D3(Text& t, const KernelShape& s) {
  t.line("    ps_3_0");
  if (!s.float4) {
    t.line(s.body == Body::Copy ? "    def c0, 1, 0, 0, 0" : "    def c0, 0, 0, 0, 0");
  }
  t.line("    dcl_texcoord v0.xy");
  t.line("    dcl_2d s0");
  if (s.body == Body::Copy && s.float4) {
    t.line("    texld oC0, v0, s0");
  } else {
    t.line("    texld r0, v0, s0");
  }
  switch (s.body) {
    case Body::Copy:
      if (!s.float4) t.line("    mul oC0, r0.x, c0.xyyy");
      break;
    case Body::Add:
      t.line(s.float4 ? "    add oC0, r0, r0" : "    add oC0.x, r0.x, r0.x");
      break;
    case Body::MadChain:
      if (s.float4) {
        t.chain(s.madCount, "    mad r1, r0, r0, r0", "    mad r1, r0, r1, r1",
                "    mad oC0, r0, r1, r1");
      } else {
        t.chain(s.madCount, "    mad r0.w, r0.x, r0.x, r0.x", "    mad r0.w, r0.x, r0.w, r0.w",
                "    mad oC0.x, r0.x, r0.w, r0.w");
      }
      break;
  }
  if (!s.float4 && s.body != Body::Copy) t.line("    mov oC0.yzw, c0.x");
  t.line("");
  t.line(" ");
}

// "arb": the ARB fragment program, the same instructions as the Direct3D 2.x
// texts in upper case.
void arb(Text& t, const KernelShape& s) {
  t.line("!!ARBfp1.0");
  if (!s.float4) t.line("PARAM c0 = {0, 0, 0, 0};");
  t.line("OUTPUT oC0 = result.color;");
  t.line("TEMP r0;");
  if (s.float4 && s.body == Body::MadChain) t.line("TEMP r1;");
  t.line("ATTRIB t0 = fragment.texcoord[0];");
  t.line("TEX r0, t0, texture[0], RECT;");
  if (s.body == Body::Add) {
    t.line(s.float4 ? "ADD r0, r0, r0;" : "ADD r0.x, r0.x, r0.x;");
  } else if (s.body == Body::MadChain) {
    if (s.float4) {
      t.chain(s.madCount, "MAD r1, r0, r0, r0;", "MAD r1, r0, r1, r1;", "MAD r0, r0, r1, r1;");
    } else {
      t.chain(s.madCount, "MAD r0.w, r0.x, r0.x, r0.x;", "MAD r0.w, r0.x, r0.w, r0.w;",
              "MAD r0.x, r0.x, r0.w, r0.w;");
    }
  }
  if (!s.float4) t.line("MOV r0.yzw, c0.x;");
  t.line("MOV oC0, r0;");
  t.line("END");
  t.line(" ");
}

// The comment lines the NVIDIA compiler puts at the head of its "fp30" and
// "fp40" programs.
void cgcHeader(Text& t, const KernelShape& s, const std::string& profile) {
  t.line("# cgc version 1.4.0001, build date Mar  9 2006 20:52:26");
  t.line("# command line args: -quiet -DCGC=1 -profile " + profile + " -DUSERECT=1");
  t.line("#vendor NVIDIA Corporation");
  t.line("#version 1.0.02");
  t.line("#profile " + profile);
  t.line("#program main");
  t.line("#semantic main._tex_stream_in : TEXUNIT0");
  t.line("#semantic main.__workspace : C0");
  t.line("#var samplerRECT _tex_stream_in : TEXUNIT0 : texunit 0 : 0 : 1");
  t.line("#var float2 _tex_stream_in_pos : $vin.TEXCOORD0 : TEX0 : 1 : 1");
  t.line(std::string("#var ") + (s.float4 ? "float4" : "float") +
         " __output_0 : $vout.COLOR0 : COL : 2 : 1");
  t.line("#var float4 __workspace : C0 : c[0] : 3 : 0");
}

// The "fp30" and "fp40" instructions, which differ only in how they name the
// texture source, the output and the constant 2. Float kernels read and
// write the first channel only.
void nvInstructions(Text& t, const KernelShape& s, const std::string& source,
                    const std::string& out, const std::string& two) {
  const std::string mask = s.float4 ? "" : ".x";
  const std::string sample = ", " + source + ", RECT;";
  switch (s.body) {
    case Body::Copy:
      t.line("TEX   " + out + mask + sample);
      break;
    case Body::Add:
      t.line("TEX   R0" + mask + sample);
      t.line("MULR  " + out + mask + ", R0, " + two + (s.float4 ? ".x;" : ";"));
      break;
    case Body::MadChain:
      t.line("TEX   R0" + mask + sample);
      if (s.float4) {
        t.chain(s.madCount, "MADR  R1, R0, R0, R0;", "MADR  R1, R0, R1, R1;",
                "MADR  " + out + ", R0, R1, R1;");
      } else {
        t.chain(s.madCount, "MADR  R0.y, R0.x, R0.x, R0.x;", "MADR  R0.y, R0.x, R0, R0;",
                "MADR  " + out + ".x, R0, R0.y, R0.y;");
      }
      break;
  }
  t.line("END ");
}

void fp30(Text& t, const KernelShape& s) {
  t.line("!!FP1.0");
  cgcHeader(t, s, "fp30");
  nvInstructions(t, s, "f[TEX0], TEX0", "o[COLR]", "{2}");
}

// "fp40": an ARB fragment program with the NV_fragment_program2 option; the
// ops1 kernels take their factor 2 from a second constant.
void fp40(Text& t, const KernelShape& s) {
  t.line("!!ARBfp1.0");
  t.line("OPTION NV_fragment_program2;");
  cgcHeader(t, s, "fp40");
  if (s.body == Body::Add) {
    t.line("#const c[1] = 2");
    t.line("PARAM c[2] = { program.local[0],");
    t.line("\t\t{ 2 } };");
  } else {
    t.line("PARAM c[1] = { program.local[0] };");
  }
  if (s.body != Body::Copy) t.line("TEMP R0;");
  if (s.float4 && s.body == Body::MadChain) t.line("TEMP R1;");
  t.line("TEMP RC;");
  t.line("TEMP HC;");
  t.line("OUTPUT oCol = result.color;");
  nvInstructions(t, s, "fragment.texcoord[0], texture[0]", "oCol", "c[1]");
}

}  // namespace

std::string shaderText(KernelId k, const std::string& target) {
  const KernelShape s = shapeOf(k);
  Text t;
  const char* prefix = "//";  // Direct3D comments; OpenGL programs use "##"
  if (target == "ps20" || target == "ps2b" || target == "ps2a") {
    direct3D2(t, s, target == "ps20" ? "    ps_2_0" : "    ps_2_x", target == "ps2a");
  } else if (target == "ps30") {
    direct3D3(t, s);
  } else if (target == "arb") {
    arb(t, s);
    prefix = "##";
  } else if (target == "fp30") {
    fp30(t, s);
    prefix = "##";
  } else if (target == "fp40") {
    fp40(t, s);
    prefix = "##";
  } else {
    return std::string();
  }
  t.annotationBlock(prefix, s.float4);
  return t.str();
}

}  // namespace kestrel
