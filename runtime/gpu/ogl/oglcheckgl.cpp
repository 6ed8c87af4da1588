/*
 * Turns a pending OpenGL error into a line on standard error followed by a failed precondition.
 */
#include "runtime/gpu/ogl/oglcheckgl.h"

#include <cstdio>

#include "platform/gl/glapi.h"
#include "runtime/check.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "oglcheckgl";

const char* errorName(unsigned code) {
  switch (code) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    // Null tells glErrorReport to use its wording for unknown codes.
    default: return nullptr;
  }
}

}  // namespace

std::string glErrorReport(unsigned code, int line, const char* source) {
  const char* name = errorName(code);
  std::string report = name != nullptr ? std::string("GL: glGetError returned ") + name
                                       : std::string("GL: Unknown GL error");
  return report + " on line " + std::to_string(line) + " of " + (source ? source : "") + "\n";
}

void checkGLError(int line, const char* source) {
  // Fetching a code also clears it, so it is kept for both the report and the precondition.
  const GLenum r = glGetError();
  if (r == GL_NO_ERROR) return;
  std::fputs(glErrorReport(r, line, source).c_str(), stderr);
  // Flushed first, because the failing precondition may end the program.
  std::fflush(stderr);
  // Spelled without spaces: the condition's text is part of the report.
  // clang-format off
  VXR_PRECONDITION(r==GL_NO_ERROR);
  // clang-format on
}

}  // namespace vireo
