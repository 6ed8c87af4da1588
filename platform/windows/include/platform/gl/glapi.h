// On Windows: OpenGL 1.1 as opengl32.dll exports it, and the extension
// names and entry-point types of the system's <GL/glext.h>.
#ifndef KESTREL_PLATFORM_GL_GLAPI_H
#define KESTREL_PLATFORM_GL_GLAPI_H

#include "platform/win32/win32.h"

#include <GL/gl.h>
#include <GL/glext.h>

#endif  // KESTREL_PLATFORM_GL_GLAPI_H
