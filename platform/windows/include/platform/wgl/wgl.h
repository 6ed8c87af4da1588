// On Windows: the system's WGL (opengl32.dll) and the WGL extension names of
// <GL/wglext.h>.
#ifndef KESTREL_PLATFORM_WGL_WGL_H
#define KESTREL_PLATFORM_WGL_WGL_H

#include "platform/gl/glapi.h"

#include <GL/wglext.h>

// The GL buffer that output i of a pbuffer is rendered to and read from,
// i = 0 to 3: the colour buffer, then the auxiliary buffers.
inline constexpr GLenum kPbufferDrawBuffers[4] = {GL_FRONT_LEFT, GL_AUX0, GL_AUX1, GL_AUX2};

#endif  // KESTREL_PLATFORM_WGL_WGL_H
