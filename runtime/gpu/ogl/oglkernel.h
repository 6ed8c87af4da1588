// Fragment programs of the OpenGL back end: the program object behind every
// PixelShaderHandle of this back end, and the program operations the OpenGL
// context performs for compilePixelShader, copyPixelShader and
// setPassConstant.
//
// Every program text ("arb", "fp40" and "fp30" kernels alike) is loaded
// through the ARB program entry points with target GL_FRAGMENT_PROGRAM_ARB.
// A constant register n reaches a program as program-local parameter n and,
// for fp30 texts on NVIDIA hardware, also by the name the text's
// "#semantic main.<name> : C<n>" comment lines give it.
#ifndef VIREO_RUNTIME_GPU_OGL_OGLKERNEL_H
#define VIREO_RUNTIME_GPU_OGL_OGLKERNEL_H

#include <string>

#include "runtime/gpu/gpubase.h"

namespace vireo {

// Constant registers a program may use: 0 to 255.
constexpr unsigned kMaxProgramConstants = 256;

// The copy program: output 0 = texture unit 0 sampled without filtering at
// texture-coordinate set 0 (rectangle texture, coordinates in texels).
extern const char passthroughProgramText[];

// A loaded fragment program and the last value of each of its constants,
// kept so that a new GL context can be given them again. Programs live until
// the process ends.
struct OGLProgram {
  // Records `id`; every constant (0, 0, 0, 0), no names, count 0. When the
  // context's vendor is NVIDIA, collects the fp30 constant names of `text`.
  OGLProgram(unsigned id, const char* text);

  unsigned programId;
  float4 constantValues[kMaxProgramConstants];
  // Empty where no name is known.
  std::string constantNames[kMaxProgramConstants];
  // One more than the highest register ever set.
  unsigned constantCount;
};

// This back end's pixel shader handles point at OGLProgram objects.
inline PixelShaderHandle toPixelShaderHandle(OGLProgram* program) {
  return reinterpret_cast<PixelShaderHandle>(program);
}
inline OGLProgram* toOGLProgram(PixelShaderHandle handle) {
  return reinterpret_cast<OGLProgram*>(handle);
}

// When `nvidiaVendor` and `text` contains "#profile fp30", stores in
// names[n] the name of every "#semantic main.<name> : C<n>" line (the name
// runs up to the next space; after the next ':' and any spaces a 'C' and a
// decimal number must follow, else the name is dropped). A register number
// outside 0 to 255 writes "NV30GL: Too many constant registers\n" on
// standard error and ends the process with exit status 1.
void collectFp30ConstantNames(const char* text, bool nvidiaVendor,
                              std::string (&names)[kMaxProgramConstants]);

// The report for a program text the driver rejected at byte `position`
// (beyond the text: its end): "GL: Program Error on line <n>\n", the whole
// line, a line of spaces up to the position and carets from it to the end
// of the line, then `driverMessage`, each ending with a line feed.
std::string programErrorReport(const char* text, long position, const char* driverMessage);

// Loads `text` as a new program (left bound) and returns it; never null. A
// text the driver rejects (GL_INVALID_OPERATION) writes programErrorReport
// with the driver's position and message on standard error and fails the
// precondition "0" (the build without precondition checks exits with
// status 1). Any other GL error code is consumed without being examined.
OGLProgram* compileFragmentProgram(const char* text);

// Loads passthroughProgramText as a new program (left bound), checks for GL
// errors and returns it. The context keeps it and asks only once.
OGLProgram* makeCopyProgram();

// setPassConstant on `context`: a null program is the fatal report "Missing
// shader", an index above 255 "Too many constants used in kernel". Then
// binds the program through context.setPassPixelShader, sets program-local
// parameter `index` and, when the register has a name and the driver offers
// glProgramNamedParameter4fvNV, the named parameter (GL_INVALID_VALUE, no
// such name in the program, is accepted); records the value and raises
// constantCount to index + 1.
void setProgramConstant(GPUContext& context, OGLProgram* program, unsigned index,
                        const float4* value);

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_OGL_OGLKERNEL_H
