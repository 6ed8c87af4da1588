// The OpenGL back end's extension entry points and capability probes.
//
// GL 1.1 is reached through platform/gl/glapi.h; everything newer exists only
// in a current context and is fetched by name with wglGetProcAddress into
// one process-wide table. The macros at the end route each published name
// (glActiveTextureARB, wglCreatePbufferARB, ...) to its table entry, so the
// back end calls them as the extensions spell them. Include this header
// instead of <GL/gl.h>, <GL/glext.h> or platform/wgl/wgl.h.
//
// Every function without a string argument reads the current context (GL
// strings, glGetError) and needs one on the calling thread. The overloads
// that take the strings are the same logic over given strings.
#ifndef VIREO_RUNTIME_GPU_OGL_OGLFUNC_H
#define VIREO_RUNTIME_GPU_OGL_OGLFUNC_H

#include <functional>
#include <string>

#include "platform/gl/glapi.h"
#include "platform/wgl/wgl.h"

namespace vireo {

// One entry per fetched name, in fetch order. The first fourteen are
// required; DrawBuffersATI and ProgramNamedParameter4fvNV may stay null and
// are tested before use. The framebuffer-object entries, for drivers
// without float pbuffers, are fetched only where the extension string
// offers them (GL_ARB_framebuffer_object by their core names, else
// GL_EXT_framebuffer_object by theirs) and are all null otherwise.
struct GLExtensionFunctions {
  PFNGLMULTITEXCOORD2FVARBPROC MultiTexCoord2fvARB;
  PFNGLMULTITEXCOORD4FVARBPROC MultiTexCoord4fvARB;
  PFNGLACTIVETEXTUREARBPROC ActiveTextureARB;
  PFNGLGENPROGRAMSARBPROC GenProgramsARB;
  PFNGLBINDPROGRAMARBPROC BindProgramARB;
  PFNGLPROGRAMSTRINGARBPROC ProgramStringARB;
  PFNGLPROGRAMLOCALPARAMETER4FVARBPROC ProgramLocalParameter4fvARB;
  PFNWGLCREATEPBUFFERARBPROC CreatePbufferARB;
  PFNWGLGETPBUFFERDCARBPROC GetPbufferDCARB;
  PFNWGLRELEASEPBUFFERDCARBPROC ReleasePbufferDCARB;
  PFNWGLDESTROYPBUFFERARBPROC DestroyPbufferARB;
  PFNWGLCHOOSEPIXELFORMATARBPROC ChoosePixelFormatARB;
  PFNWGLBINDTEXIMAGEARBPROC BindTexImageARB;
  PFNWGLRELEASETEXIMAGEARBPROC ReleaseTexImageARB;
  PFNGLDRAWBUFFERSATIPROC DrawBuffersATI;
  PFNGLPROGRAMNAMEDPARAMETER4FVNVPROC ProgramNamedParameter4fvNV;
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
};

// Whether `table` has every framebuffer-object entry.
bool hasFramebufferObjects(const GLExtensionFunctions& table);

// The process's table: all null until loadGLFunctions, then written only by
// further loads (the one thread that owns the GL contexts).
extern GLExtensionFunctions gGLExt;

// Fetches an entry point by name; null when the driver has none.
using GLProcFetcher = std::function<PROC(const char* name)>;

// Requires GL_ARB_fragment_program, GL_ARB_multitexture and one of the
// texture-rectangle extensions (each missing one: a message with the
// renderer on standard error, exit status 1), then fetches every entry into
// gGLExt: a required one that cannot be fetched is a fatal report
// "Failed to load<name>"; the two optional ones keep whatever comes back.
// Called after a context is made current; running again refetches all.
void loadGLFunctions();
// The same over given strings and fetcher, filling `table`.
void loadGLFunctions(GLExtensionFunctions& table, const char* extensions, const char* renderer,
                     const GLProcFetcher& fetch);

// Whether the context's space-separated extension string lists `name` as a
// whole word: "GL_ARB_fragment_program" is not found in a string listing
// only "GL_ARB_fragment_program_shadow". No extension string: false.
bool isExtensionSupported(const char* name);
bool isExtensionSupported(const char* extensions, const char* name);

// Returns when `name` is supported; otherwise writes
// "Extension <name> not found for graphics card: \n <renderer>\n" on
// standard error and ends the process with exit status 1.
void requireExtension(const char* name);
void requireExtension(const char* extensions, const char* renderer, const char* name);

// Whether every extension of the NVIDIA flavour (GL_ARB_fragment_program,
// GL_NV_float_buffer, GL_NV_fragment_program, GL_NV_texture_rectangle) is
// supported. Precondition (source nvcontext): the extension string exists.
bool hasNVExtensions();
bool hasNVExtensions(const char* extensions);
// Whether every extension of the ATI flavour (GL_ARB_fragment_program,
// GL_ARB_vertex_program, GL_ATI_draw_buffers, GL_EXT_texture_rectangle,
// GL_ATI_texture_float) is supported.
bool hasATIExtensions();
bool hasATIExtensions(const char* extensions);
// The entries of each flavour's list that `extensions` lacks, in list order,
// separated by spaces; empty when the flavour is fully supported.
std::string missingNVExtensions(const char* extensions);
std::string missingATIExtensions(const char* extensions);

// Whether GL_VENDOR contains "NVIDIA". Precondition (source nvcontext): the
// vendor string exists.
bool isNVIDIAVendor();
bool isNVIDIAVendor(const char* vendor);
// Whether GL_VENDOR contains "ATI" anywhere. No vendor string: false.
bool isATIVendor();
bool isATIVendor(const char* vendor);

}  // namespace vireo

#define glMultiTexCoord2fvARB ::vireo::gGLExt.MultiTexCoord2fvARB
#define glMultiTexCoord4fvARB ::vireo::gGLExt.MultiTexCoord4fvARB
#define glActiveTextureARB ::vireo::gGLExt.ActiveTextureARB
#define glGenProgramsARB ::vireo::gGLExt.GenProgramsARB
#define glBindProgramARB ::vireo::gGLExt.BindProgramARB
#define glProgramStringARB ::vireo::gGLExt.ProgramStringARB
#define glProgramLocalParameter4fvARB ::vireo::gGLExt.ProgramLocalParameter4fvARB
#define wglCreatePbufferARB ::vireo::gGLExt.CreatePbufferARB
#define wglGetPbufferDCARB ::vireo::gGLExt.GetPbufferDCARB
#define wglReleasePbufferDCARB ::vireo::gGLExt.ReleasePbufferDCARB
#define wglDestroyPbufferARB ::vireo::gGLExt.DestroyPbufferARB
#define wglChoosePixelFormatARB ::vireo::gGLExt.ChoosePixelFormatARB
#define wglBindTexImageARB ::vireo::gGLExt.BindTexImageARB
#define wglReleaseTexImageARB ::vireo::gGLExt.ReleaseTexImageARB
#define glDrawBuffersATI ::vireo::gGLExt.DrawBuffersATI
#define glProgramNamedParameter4fvNV ::vireo::gGLExt.ProgramNamedParameter4fvNV
#define glGenFramebuffers ::vireo::gGLExt.GenFramebuffers
#define glDeleteFramebuffers ::vireo::gGLExt.DeleteFramebuffers
#define glBindFramebuffer ::vireo::gGLExt.BindFramebuffer
#define glFramebufferTexture2D ::vireo::gGLExt.FramebufferTexture2D
#define glCheckFramebufferStatus ::vireo::gGLExt.CheckFramebufferStatus

#endif  // VIREO_RUNTIME_GPU_OGL_OGLFUNC_H
