/*
 * Loads assembly fragment programs into the driver and sets their constants. A program text goes
 * through loadProgram, which leaves the new program bound, and is then wrapped in an OGLProgram
 * whose constructor scans the text for constant names. setProgramConstant later uses those names
 * to send a value a second time, by name, after setting the program-local parameter. It also keeps
 * each value in the program object. Both the loading and the setting of constants work on the
 * current GL context.
 */
#include "runtime/gpu/ogl/oglkernel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/check.h"
#include "runtime/gpu/ogl/oglcheckgl.h"
#include "runtime/gpu/ogl/oglfunc.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "oglkernel";

constexpr char kSemanticPrefix[] = "#semantic main.";

[[noreturn]] void tooManyConstantRegisters() {
  std::fputs("NV30GL: Too many constant registers\n", stderr);
  exitProcess(1);
}

// Generates a program name, binds it and hands the driver `text`.
GLuint loadProgram(const char* text) {
  // The name must be bound before the text is handed over, because glProgramStringARB loads into
  // whatever program the target has bound. The length passed leaves out the terminating zero.
  GLuint id = 0;
  glGenProgramsARB(1, &id);
  glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, id);
  glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                     static_cast<GLsizei>(std::strlen(text)), text);
  return id;
}

// Reads the error position and message from GL state, so it has to run before another program text
// is loaded, which would overwrite both.
[[noreturn]] void reportProgramError(const char* text) {
  GLint position = 0;
  glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
  const char* message = reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB));
  std::fputs(programErrorReport(text, position, message).c_str(), stderr);
  std::fflush(stderr);
  VXR_PRECONDITION(0);
  exitProcess(1);
}

}  // namespace

const char passthroughProgramText[] =
    "!!ARBfp1.0\n"
    "ATTRIB tex0 = fragment.texcoord[0];\n"
    "OUTPUT oColor = result.color;\n"
    "TEX oColor, tex0, texture[0], RECT;\n"
    "END\n";

OGLProgram::OGLProgram(unsigned id, const char* text) : programId(id), constantCount(0) {
  // The vendor test reads the current context's strings, so a program can only be constructed
  // while a context is current.
  collectFp30ConstantNames(text, isNVIDIAVendor(), constantNames);
}

void collectFp30ConstantNames(const char* text, bool nvidiaVendor,
                              std::string (&names)[kMaxProgramConstants]) {
  // Other profiles and vendors leave every name empty, and setProgramConstant then sends the local
  // parameter alone.
  if (!nvidiaVendor || std::strstr(text, "#profile fp30") == nullptr) return;
  const char* p = text;
  while (*p != '\0') {
    const char* found = std::strstr(p, kSemanticPrefix);
    if (found == nullptr) return;
    // The array size counts the terminating zero, hence the - 1. For "#semantic main.scale : C3"
    // the name begins at "scale", ends at the space, and is stored in names[3].
    const char* nameBegin = found + sizeof(kSemanticPrefix) - 1;
    const char* nameEnd = nameBegin;
    while (*nameEnd != '\0' && *nameEnd != ' ') ++nameEnd;
    const char* colon = std::strchr(nameEnd, ':');
    if (colon == nullptr) return;
    p = colon + 1;
    while (*p == ' ') ++p;
    if (*p != 'C') continue;  // not a constant register: the name is dropped

    // The register number, with an optional sign as a decimal number may
    // have. A 'C' without digits names no register: the name is dropped.
    const char* q = p + 1;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    if (*q < '0' || *q > '9') {
      p = q;
      continue;
    }
    unsigned long number = 0;
    // Accumulation stops once the number reaches 256, so a long run of digits cannot overflow:
    // "99999" stops at 999, which is still rejected below, while the loop goes on to skip the
    // remaining digits.
    for (; *q >= '0' && *q <= '9'; ++q)
      if (number < kMaxProgramConstants) number = number * 10 + static_cast<unsigned>(*q - '0');
    // "C-0" passes as register 0; any other negative number is out of range.
    if (negative && number != 0) tooManyConstantRegisters();
    if (number >= kMaxProgramConstants) tooManyConstantRegisters();
    // When two lines name the same register, the later one replaces the earlier.
    names[number].assign(nameBegin, nameEnd);
    p = q;
  }
}

std::string programErrorReport(const char* text, long position, const char* driverMessage) {
  const std::string copy(text);
  // Clamped to the text, so that a negative position reports its start and one past the end
  // reports its last line.
  const std::size_t p =
      position < 0 ? 0 : std::min(static_cast<std::size_t>(position), copy.size());
  std::size_t lineNumber = 1;
  std::size_t lineBegin = 0;
  for (std::size_t i = 0; i < p; ++i) {
    if (copy[i] == '\n') {
      ++lineNumber;
      lineBegin = i + 1;
    }
  }
  // For "ab\ncde\n" and position 4, the line is number 2, begins at 3 and ends at 6: the report
  // shows "cde" with one space and two carets under it. A position on the line feed itself gives
  // no caret.
  std::size_t lineEnd = copy.find('\n', p);
  if (lineEnd == std::string::npos) lineEnd = copy.size();

  std::string report = "GL: Program Error on line " + std::to_string(lineNumber) + "\n";
  report += copy.substr(lineBegin, lineEnd - lineBegin) + "\n";
  report += std::string(p - lineBegin, ' ') + std::string(lineEnd - p, '^') + "\n";
  report += std::string(driverMessage != nullptr ? driverMessage : "") + "\n";
  return report;
}

OGLProgram* compileFragmentProgram(const char* text) {
  const GLuint id = loadProgram(text);
  if (glGetError() == GL_INVALID_OPERATION) reportProgramError(text);
  return new OGLProgram(id, text);
}

OGLProgram* makeCopyProgram() {
  const GLuint id = loadProgram(passthroughProgramText);
  auto* program = new OGLProgram(id, passthroughProgramText);
  VXR_CHECK_GL();
  return program;
}

void setProgramConstant(GPUContext& context, OGLProgram* program, unsigned index,
                        const float4* value) {
  if (program == nullptr) VXR_FATAL("Missing shader");
  if (index >= kMaxProgramConstants)
    VXR_FATAL("Too many constants used in kernel");
  // The local parameter call below takes a target, not a program name, so the program has to be
  // bound first or the value would land in another one.
  context.setPassPixelShader(toPixelShaderHandle(program));

  const GLfloat v[4] = {value->x, value->y, value->z, value->w};
  glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, index, v);
  VXR_CHECK_GL();

  // Only NVIDIA hardware records names, and its required fragment-program
  // extension provides the named form; without the entry point the local
  // parameter is all the program gets.
  const std::string& name = program->constantNames[index];
  // The entry is optional in the extension table and may be null. The named call takes the
  // program's own name and an explicit length, so it needs no terminated string.
  if (!name.empty() && glProgramNamedParameter4fvNV != nullptr) {
    glProgramNamedParameter4fvNV(program->programId, static_cast<GLsizei>(name.size()),
                                 reinterpret_cast<const GLubyte*>(name.data()), v);
    // A program without that name answers GL_INVALID_VALUE, which is fine.
    const GLenum err = glGetError();
    // Spelled without spaces: the condition's text is part of the report.
    // clang-format off
    VXR_PRECONDITION(err==GL_NO_ERROR||err==GL_INVALID_VALUE);
    // clang-format on
  }

  // Registers may be set in any order: setting 5 first makes the count 6, and setting 2 afterwards
  // leaves it there.
  if (index >= program->constantCount) program->constantCount = index + 1;
  program->constantValues[index] = *value;
}

}  // namespace vireo
