// OpenGL 1.1 entry points, fetched at run time.
//
// Kestrel never links the system's OpenGL or EGL library: the CPU back end
// must run on machines that have neither. The platform layer loads them
// when a GPU back end first asks for a display (platform/gl/egldisplay.h) and
// fills this table; the macros below route every call of the listed GL 1.1
// functions through it, so back-end code calls them by their published
// names. Newer entry points are not here: the back ends fetch those through
// wglGetProcAddress (platform/wgl/wgl.h) as the extensions require, and the
// platform layer itself uses the table of platform/gl/glextapi.h.
#ifndef KESTREL_PLATFORM_GL_GLAPI_H
#define KESTREL_PLATFORM_GL_GLAPI_H

#include <GL/gl.h>
#include <GL/glext.h>

namespace kestrel_platform {

// (Not named GLAPI: <GL/gl.h> defines that as a macro.)
struct GLFunctionTable {
  decltype(&::glBegin) Begin;
  decltype(&::glBindTexture) BindTexture;
  decltype(&::glClear) Clear;
  decltype(&::glClearColor) ClearColor;
  decltype(&::glClearDepth) ClearDepth;
  decltype(&::glColor4fv) Color4fv;
  decltype(&::glCopyTexSubImage2D) CopyTexSubImage2D;
  decltype(&::glCullFace) CullFace;
  decltype(&::glDeleteTextures) DeleteTextures;
  decltype(&::glDepthFunc) DepthFunc;
  decltype(&::glDisable) Disable;
  decltype(&::glDrawArrays) DrawArrays;
  decltype(&::glDrawBuffer) DrawBuffer;
  decltype(&::glEnable) Enable;
  decltype(&::glEnd) End;
  decltype(&::glFinish) Finish;
  decltype(&::glFlush) Flush;
  decltype(&::glFrontFace) FrontFace;
  decltype(&::glGenTextures) GenTextures;
  decltype(&::glGetError) GetError;
  decltype(&::glGetIntegerv) GetIntegerv;
  decltype(&::glGetString) GetString;
  decltype(&::glGetTexImage) GetTexImage;
  decltype(&::glGetTexLevelParameteriv) GetTexLevelParameteriv;
  decltype(&::glIsTexture) IsTexture;
  decltype(&::glPixelStorei) PixelStorei;
  decltype(&::glReadBuffer) ReadBuffer;
  decltype(&::glReadPixels) ReadPixels;
  decltype(&::glTexCoord4fv) TexCoord4fv;
  decltype(&::glTexImage2D) TexImage2D;
  decltype(&::glTexParameteri) TexParameteri;
  decltype(&::glTexSubImage2D) TexSubImage2D;
  decltype(&::glVertex2fv) Vertex2fv;
  decltype(&::glVertex4fv) Vertex4fv;
  decltype(&::glViewport) Viewport;
};

// The table; every entry is set once a display has been opened, and all are
// null before.
extern GLFunctionTable gGL;

// For the platform layer, which fills the table when it opens a display.
using GLProc = void (*)();
// Sets every entry of gGL to lookup("gl..."). When any entry is missing,
// returns false and leaves every entry null.
bool loadGLAPI(GLProc (*lookup)(const char* name));

}  // namespace kestrel_platform

#define glBegin ::kestrel_platform::gGL.Begin
#define glBindTexture ::kestrel_platform::gGL.BindTexture
#define glClear ::kestrel_platform::gGL.Clear
#define glClearColor ::kestrel_platform::gGL.ClearColor
#define glClearDepth ::kestrel_platform::gGL.ClearDepth
#define glColor4fv ::kestrel_platform::gGL.Color4fv
#define glCopyTexSubImage2D ::kestrel_platform::gGL.CopyTexSubImage2D
#define glCullFace ::kestrel_platform::gGL.CullFace
#define glDeleteTextures ::kestrel_platform::gGL.DeleteTextures
#define glDepthFunc ::kestrel_platform::gGL.DepthFunc
#define glDisable ::kestrel_platform::gGL.Disable
#define glDrawArrays ::kestrel_platform::gGL.DrawArrays
#define glDrawBuffer ::kestrel_platform::gGL.DrawBuffer
#define glEnable ::kestrel_platform::gGL.Enable
#define glEnd ::kestrel_platform::gGL.End
#define glFinish ::kestrel_platform::gGL.Finish
#define glFlush ::kestrel_platform::gGL.Flush
#define glFrontFace ::kestrel_platform::gGL.FrontFace
#define glGenTextures ::kestrel_platform::gGL.GenTextures
#define glGetError ::kestrel_platform::gGL.GetError
#define glGetIntegerv ::kestrel_platform::gGL.GetIntegerv
#define glGetString ::kestrel_platform::gGL.GetString
#define glGetTexImage ::kestrel_platform::gGL.GetTexImage
#define glGetTexLevelParameteriv ::kestrel_platform::gGL.GetTexLevelParameteriv
#define glIsTexture ::kestrel_platform::gGL.IsTexture
#define glPixelStorei ::kestrel_platform::gGL.PixelStorei
#define glReadBuffer ::kestrel_platform::gGL.ReadBuffer
#define glReadPixels ::kestrel_platform::gGL.ReadPixels
#define glTexCoord4fv ::kestrel_platform::gGL.TexCoord4fv
#define glTexImage2D ::kestrel_platform::gGL.TexImage2D
#define glTexParameteri ::kestrel_platform::gGL.TexParameteri
#define glTexSubImage2D ::kestrel_platform::gGL.TexSubImage2D
#define glVertex2fv ::kestrel_platform::gGL.Vertex2fv
#define glVertex4fv ::kestrel_platform::gGL.Vertex4fv
#define glViewport ::kestrel_platform::gGL.Viewport

#endif  // KESTREL_PLATFORM_GL_GLAPI_H
