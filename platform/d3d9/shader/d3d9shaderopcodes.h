// Every opcode of the Direct3D 9 stand-in's shader programs, one row each.
// The list is expanded into the Opcode enumeration (d3d9shadercode.h), the
// opcode facts the profiles, the validation and both encodings read
// (d3d9shaderrules.h), the assembler's mnemonics (d3dxasm.cpp) and the
// translation's plain instructions (d3d9translate.cpp).
//
// Rows come in the order of the Opcode values, from 0: the stand-in's word
// encoding stores an opcode as its value, so a new row goes last.
//
// Columns:
//   name      the Opcode enumerator
//   mnemonic  as the assembly text writes it
//   token     the D3DSIO_ opcode number of Direct3D 9's shader tokens
//   sources   the source operands it reads
//   profiles  where it is allowed: Every profile, Pixel profiles only, or
//             Nowhere (end, which no program contains)
//   kind      Vector (arithmetic on whole registers), Scalar (arithmetic on
//             one component of each source, named by a replicate swizzle),
//             Sample (texld), Kill (texkill), Definition (def),
//             Declaration (dcl) or End
//   reads     which source components it reads, by destination component:
//             Mask (those the write mask writes), X, XYZ, XYZW, Coordinate
//             (texld: xy from a 2D sampler, else xyz) or None
//   arb       PLAIN rows: the ARB instruction that computes it from the
//             same operands (vector operands whole, scalar ones as their
//             one component). OWN rows leave it empty: d3d9translate.cpp
//             gives each a case of its own, which says why.
// Plain translations keep Direct3D's meaning as they stand: min is
// a < b ? a : b, as MIN is; rsq, like RSQ, takes the root of |x|; exp is
// 2^x, as EX2 is.
//
// The switches over opcodes, kinds and reads have no default, and the
// shader library is built with -Werror=switch: an OWN row without its
// translation, or a new kind without its validation, fails the build.
#ifndef KESTREL_PLATFORM_D3D9_SHADER_D3D9SHADEROPCODES_H
#define KESTREL_PLATFORM_D3D9_SHADER_D3D9SHADEROPCODES_H

// name, mnemonic, token, sources, profiles, kind, reads, arb
#define KESTREL_D3D9_OPCODES(PLAIN, OWN)                                 \
  OWN(End, "end", 0xFFFF, 0, Nowhere, End, None, "")                     \
  OWN(Def, "def", 81, 0, Every, Definition, None, "")                    \
  OWN(Dcl, "dcl", 31, 0, Every, Declaration, None, "")                   \
  PLAIN(Mov, "mov", 1, 1, Every, Vector, Mask, "MOV")                    \
  PLAIN(Add, "add", 2, 2, Every, Vector, Mask, "ADD")                    \
  PLAIN(Sub, "sub", 3, 2, Every, Vector, Mask, "SUB")                    \
  PLAIN(Mul, "mul", 5, 2, Every, Vector, Mask, "MUL")                    \
  PLAIN(Mad, "mad", 4, 3, Every, Vector, Mask, "MAD")                    \
  PLAIN(Rcp, "rcp", 6, 1, Every, Scalar, X, "RCP")                       \
  PLAIN(Rsq, "rsq", 7, 1, Every, Scalar, X, "RSQ")                       \
  PLAIN(Dp3, "dp3", 8, 2, Every, Vector, XYZ, "DP3")                     \
  PLAIN(Dp4, "dp4", 9, 2, Every, Vector, XYZW, "DP4")                    \
  PLAIN(Min, "min", 10, 2, Every, Vector, Mask, "MIN")                   \
  OWN(Max, "max", 11, 2, Every, Vector, Mask, "")                        \
  OWN(Cmp, "cmp", 88, 3, Pixel, Vector, Mask, "")                        \
  PLAIN(Frc, "frc", 19, 1, Every, Vector, Mask, "FRC")                   \
  PLAIN(Abs, "abs", 35, 1, Pixel, Vector, Mask, "ABS")                   \
  PLAIN(Exp, "exp", 14, 1, Every, Scalar, X, "EX2")                      \
  OWN(Log, "log", 15, 1, Every, Scalar, X, "")                           \
  OWN(Pow, "pow", 32, 2, Pixel, Scalar, X, "")                           \
  PLAIN(Lrp, "lrp", 18, 3, Pixel, Vector, Mask, "LRP")                   \
  OWN(Texld, "texld", 66, 2, Pixel, Sample, Coordinate, "")              \
  OWN(Texkill, "texkill", 65, 1, Pixel, Kill, XYZ, "")

// For the expansions that treat every row alike.
#define KESTREL_D3D9_EACH_OPCODE(X) KESTREL_D3D9_OPCODES(X, X)

#endif  // KESTREL_PLATFORM_D3D9_SHADER_D3D9SHADEROPCODES_H
