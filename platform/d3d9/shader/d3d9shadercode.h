// The Direct3D 9 stand-in's shader programs: the profiles it knows, what
// each profile allows, the program form the assembler produces, its
// encoding in the buffer D3DXAssembleShader hands out (and
// CreatePixelShader/CreateVertexShader take back), and the translation into
// ARB vertex and fragment programs.
//
// One unit per role: d3d9shaderopcodes.h (the table of opcodes, one row
// each), d3d9shaderprofile.cpp (what each profile allows),
// d3d9shadervalidate.cpp (programs checked against it),
// d3d9shaderencoding.cpp (the words below), d3d9shadertokens.cpp (real
// Direct3D 9 shader tokens, for Windows without d3dx9_43.dll) and
// d3d9translate.cpp (the ARB programs); the assembler that produces
// programs from text is d3dxasm.cpp.
//
// The encoding is this layer's own, a sequence of 32-bit words:
//   word 0  kShaderMagic
//   word 1  the Profile
//   word 2  the total number of words, header and end word included
//   then one record per instruction, in program order:
//     opcode | (number of operand words << 16), then the operand words:
//       destination: 2 words  file << 16 | number ;  mask | saturate << 4 |
//                             partialPrecision << 5 | centroid << 6
//       source:      2 words  file << 16 | number ;  swizzle | negate << 8 |
//                             absolute << 9
//     def:   destination, then the 4 values' bit patterns
//     dcl:   destination, then usage | usageIndex << 8
//     texkill: one source, no destination
//     others: destination, then sourceCount(opcode) sources
//   the last word is Opcode::End with no operands, at index total - 1.
// A mask has bit i set when component i (x, y, z, w) is written; a swizzle
// names the source component for destination component i in bits 2i and
// 2i + 1 (identity is 0xE4).
#ifndef KESTREL_PLATFORM_D3D9_SHADER_D3D9SHADERCODE_H
#define KESTREL_PLATFORM_D3D9_SHADER_D3D9SHADERCODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/shader/d3d9shaderopcodes.h"

namespace kestrel_platform {
namespace shadercode {

constexpr std::uint32_t kShaderMagic = 0x53394B44u;  // "DK9S" read little-endian

enum class Profile : std::uint32_t { VS_1_1 = 1, PS_2_0 = 2, PS_2_X = 3, PS_3_0 = 4 };
bool isPixelProfile(Profile profile);

enum class RegFile : std::uint32_t {
  Temp = 0,          // r#
  Input = 1,         // v# (vertex attributes; ps colour inputs; ps_3_0 inputs)
  Const = 2,         // c#
  Texture = 3,       // t# (ps_2_0 and ps_2_x texture coordinates)
  Sampler = 4,       // s#
  ColorOut = 5,      // oC#
  DepthOut = 6,      // oDepth
  PositionOut = 7,   // oPos
  TexcoordOut = 8,   // oT#
  ColorAttrOut = 9,  // oD#
};

// The opcodes, in the order of the table in d3d9shaderopcodes.h.
#define KESTREL_D3D9_OPCODE_ENUMERATOR(name, ...) name,
enum class Opcode : std::uint32_t { KESTREL_D3D9_EACH_OPCODE(KESTREL_D3D9_OPCODE_ENUMERATOR) };
#undef KESTREL_D3D9_OPCODE_ENUMERATOR
// Sources an instruction reads (texkill: 1; def, dcl, end: 0).
unsigned sourceCount(Opcode op);
// The assembly mnemonic ("mov", "texld", ...).
const char* mnemonic(Opcode op);

// What a dcl declares: Plain for the ps_2_x forms "dcl t0.xy" / "dcl v0",
// a semantic for vs_1_1 and ps_3_0 inputs (and ps_3_0 outputs), a sampler
// type for "dcl_2d" / "dcl_cube" / "dcl_volume".
enum class DclUsage : std::uint32_t {
  Plain = 0,
  Position = 1,
  Texcoord = 2,
  Color = 3,
  Sampler2D = 4,
  SamplerCube = 5,
  SamplerVolume = 6,
};

struct Register {
  RegFile file = RegFile::Temp;
  std::uint32_t number = 0;
};

struct Destination {
  Register reg;
  std::uint8_t mask = 0xF;
  bool saturate = false;
  bool partialPrecision = false;
  bool centroid = false;
};

struct Source {
  Register reg;
  std::uint8_t swizzle = 0xE4;
  bool negate = false;
  bool absolute = false;
};

struct Instruction {
  Opcode op = Opcode::Mov;
  Destination dest;             // unused by texkill
  std::vector<Source> sources;  // sourceCount(op) of them
  float values[4] = {0, 0, 0, 0};  // def
  DclUsage usage = DclUsage::Plain;  // dcl
  std::uint32_t usageIndex = 0;      // dcl
};

struct Program {
  Profile profile = Profile::PS_2_0;
  std::vector<Instruction> instructions;  // without the end word
};

// What a profile allows.
// Registers of `file` the profile has (0: the file is not in the profile).
unsigned registerCount(Profile profile, RegFile file);
bool hasOpcode(Profile profile, Opcode op);
// Whether a source swizzle is allowed (ps_2_0 allows only identity, the
// four replicates, .yzxw, .zxyw and .wzyx; the others allow any).
bool swizzleAllowed(Profile profile, std::uint8_t swizzle);
// Instruction slots (def and dcl excluded).
unsigned maxInstructions(Profile profile);

// Why `program` is not a valid program of its profile, naming the first
// offending instruction by its index from 0; empty when it is valid. Both
// the assembler (which adds line numbers) and decode use it.
std::string validateInstruction(Profile profile, const Instruction& instruction);
std::string validateProgram(const Program& program);

// Reads Direct3D 9 assembly text of `length` bytes (d3dxasm.cpp says what
// it accepts) into a valid program. Returns the first problem as
// "line N: message", or empty on success (then *program is set).
std::string assembleProgram(const char* text, std::size_t length, Program* program);

// What the two D3DXAssembleShader of the platform layer (the Linux
// stand-in's and Windows' own assembler) refuse before assembling: macro
// definitions, include handlers, flags other than 0, no place for the
// shader, no text for a nonzero length. The first refusal, else
// assembleProgram's result.
std::string assembleShaderCall(const char* text, std::size_t length, bool hasDefines,
                               bool hasInclude, std::uint32_t flags, bool hasShaderOut,
                               Program* program);

// The stand-in's encoding of a valid program.
std::vector<std::uint32_t> encode(const Program& program);

// A valid program as Direct3D 9 shader tokens (the driver interface's
// shader code format): the version token, each instruction token with its
// parameter tokens (instruction lengths from shader model 2 on), the end
// token; no comment tokens. What D3DXAssembleShader hands out and
// IDirect3DDevice9::CreatePixelShader / CreateVertexShader take.
std::vector<std::uint32_t> encodeTokens(const Program& program);
// Reads an encoding of at most `available` words (the header's total must
// fit), and validates it. False with a message for anything malformed or
// invalid; never reads past `available` words.
bool decode(const std::uint32_t* words, std::size_t available, Program* program,
            std::string* error);

// The ARB program for a valid program: "!!ARBfp1.0" text for pixel
// profiles, "!!ARBvp1.0" for vs_1_1. Pixel shaders read c# from
// program.env[#] unless the program defines c# (def), t# from
// fragment.texcoord[#], ps_3_0 inputs from the texcoord or colour their dcl
// names, and sample s# from texture unit # with the target its dcl names.
// Vertex programs read v# from vertex.attrib[a], where a is 0 for
// POSITION and 1 + n for TEXCOORDn, c# as pixel shaders do, and write
// result.position converted from Direct3D's conventions with
// program.local[0] = (1 / viewport width, 1 / viewport height, 0, 0), which
// the device sets before each draw: (x + w * L.x, -y + w * L.y, 2z - w, w).
// That moves pixel centres from integer positions to GL's half-integer ones
// and turns Direct3D's top row (clip y = +1) into texel row 0.
std::string translateToARB(const Program& program);

}  // namespace shadercode
}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_D3D9_SHADER_D3D9SHADERCODE_H
