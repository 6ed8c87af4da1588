// The OpenGL back end's check for pending GL errors.
#ifndef VIREO_RUNTIME_GPU_OGL_OGLCHECKGL_H
#define VIREO_RUNTIME_GPU_OGL_OGLCHECKGL_H

#include <string>

namespace vireo {

// Fetches one error code with glGetError (further pending codes stay for
// later checks). None: returns. Otherwise writes glErrorReport's line on
// standard error and fails the precondition "r==GL_NO_ERROR"; the build
// without precondition checks returns after the line. `line` and `source`
// name the caller's location. Needs a current context.
void checkGLError(int line, const char* source);

// How callers check: checkGLError at the line of the call, naming the calling
// unit (its kSourceUnit), or, in the _AS form, the unit constant `unit`.
#define VXR_CHECK_GL() VXR_CHECK_GL_AS(kSourceUnit)
#define VXR_CHECK_GL_AS(unit) ::vireo::checkGLError(__LINE__, unit)

// The line checkGLError writes for `code`, line end included:
// "GL: glGetError returned <name> on line <line> of <source>" for the codes
// 0x0500 to 0x0505, "GL: Unknown GL error on line <line> of <source>" for any
// other.
std::string glErrorReport(unsigned code, int line, const char* source);

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_OGL_OGLCHECKGL_H
