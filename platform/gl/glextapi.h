// OpenGL entry points newer than 1.1 (core 1.2 and later, and the ARB, ATI
// and NV extensions), fetched at run time.
//
// The companion of the GL 1.1 table (platform/gl/glapi.h), for the platform
// layer's own GL work and for programs and tests that drive the driver
// straight: the WGL stand-in's framebuffer objects, the Direct3D 9
// stand-in's programs, samplers, vertex arrays and framebuffers,
// perf/oglraw, and tests that check what the stand-ins drew. The EGL layer
// fills it when it opens the display (platform/gl/egldisplay.h), looking
// each entry up by its published name, as it fills the 1.1 table.
//
// Unlike the 1.1 table, this one is not all or nothing: an entry the driver
// lacks stays null and the others are still set. Each user checks the
// entries it needs before it relies on them, and keeps its own answer when
// one is missing (the Direct3D 9 stand-in creates no device, the WGL
// stand-in makes no pbuffer current, oglraw stops with a message naming the
// entry). A non-null entry does not prove the driver offers the function:
// the GL dispatch library may answer any "gl" name with a stub, so a
// function whose presence is optional is used only when the context's
// version or extension string says the driver has it.
//
// No macros route the published names here (as glapi.h does for 1.1): the
// OpenGL back end fetches some of the same names through wglGetProcAddress
// into its own table and routes those names to it (runtime/gpu/ogl/oglfunc.h).
// Callers write gGLExtAPI.GenFramebuffers(...).
#ifndef KESTREL_PLATFORM_GL_GLEXTAPI_H
#define KESTREL_PLATFORM_GL_GLEXTAPI_H

#include "platform/gl/glapi.h"

namespace kestrel_platform {

struct GLExtFunctionTable {
  // Multitexture (core 1.3, and GL_ARB_multitexture).
  PFNGLACTIVETEXTUREPROC ActiveTexture;
  PFNGLACTIVETEXTUREARBPROC ActiveTextureARB;
  decltype(&::glMultiTexCoord4fv) MultiTexCoord4fv;  // declared by <GL/gl.h>
  PFNGLMULTITEXCOORD4FVARBPROC MultiTexCoord4fvARB;
  // Secondary colour (core 1.4).
  PFNGLSECONDARYCOLOR3FVPROC SecondaryColor3fv;
  // Multiple draw buffers (core 2.0, and GL_ATI_draw_buffers).
  PFNGLDRAWBUFFERSPROC DrawBuffers;
  PFNGLDRAWBUFFERSATIPROC DrawBuffersATI;
  // Framebuffer objects (core 3.0, GL_ARB_framebuffer_object).
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
  PFNGLISFRAMEBUFFERPROC IsFramebuffer;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
  PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC GetFramebufferAttachmentParameteriv;
  // Sampler objects (core 3.3).
  PFNGLGENSAMPLERSPROC GenSamplers;
  PFNGLDELETESAMPLERSPROC DeleteSamplers;
  PFNGLBINDSAMPLERPROC BindSampler;
  PFNGLSAMPLERPARAMETERIPROC SamplerParameteri;
  // Assembly programs (GL_ARB_vertex_program, GL_ARB_fragment_program).
  PFNGLGENPROGRAMSARBPROC GenProgramsARB;
  PFNGLDELETEPROGRAMSARBPROC DeleteProgramsARB;
  PFNGLBINDPROGRAMARBPROC BindProgramARB;
  PFNGLPROGRAMSTRINGARBPROC ProgramStringARB;
  PFNGLGETPROGRAMIVARBPROC GetProgramivARB;
  PFNGLPROGRAMENVPARAMETER4FVARBPROC ProgramEnvParameter4fvARB;
  PFNGLPROGRAMLOCALPARAMETER4FVARBPROC ProgramLocalParameter4fvARB;
  PFNGLGETPROGRAMLOCALPARAMETERFVARBPROC GetProgramLocalParameterfvARB;
  // Generic vertex attributes (GL_ARB_vertex_program).
  PFNGLVERTEXATTRIB4FVARBPROC VertexAttrib4fvARB;
  PFNGLVERTEXATTRIBPOINTERARBPROC VertexAttribPointerARB;
  PFNGLENABLEVERTEXATTRIBARRAYARBPROC EnableVertexAttribArrayARB;
  PFNGLDISABLEVERTEXATTRIBARRAYARBPROC DisableVertexAttribArrayARB;
  // Sync objects (core 3.2, and GL_ARB_sync).
  PFNGLFENCESYNCPROC FenceSync;
  PFNGLCLIENTWAITSYNCPROC ClientWaitSync;
  PFNGLDELETESYNCPROC DeleteSync;
  // Optional: core 4.5 or GL_ARB_texture_barrier, GL_NV_texture_barrier,
  // core 4.4 or GL_ARB_clear_texture.
  PFNGLTEXTUREBARRIERPROC TextureBarrier;
  PFNGLTEXTUREBARRIERNVPROC TextureBarrierNV;
  PFNGLCLEARTEXIMAGEPROC ClearTexImage;
};

// The table; entries are set when a display has been opened (each null
// where the driver has none), and all are null before and when no display
// could be opened. Only the thread that opened the display uses it.
extern GLExtFunctionTable gGLExtAPI;

// For the platform layer, which fills the table when it opens a display:
// sets every entry of gGLExtAPI to lookup("gl..."), null where the lookup
// answers null.
void loadGLExtAPI(GLProc (*lookup)(const char* name));

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_GL_GLEXTAPI_H
