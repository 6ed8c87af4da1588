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

// How loadGLFunctions fetches an entry point.
enum class GLEntryKind {
  // Always fetched; a driver without it is a fatal report.
  kRequired,
  // Always fetched and kept as it comes back, null included; tested before
  // use.
  kOptional,
  // For drivers without float pbuffers: fetched only where the extension
  // string offers framebuffer objects (GL_ARB_framebuffer_object by the core
  // names, else GL_EXT_framebuffer_object by theirs with "EXT" appended),
  // and null otherwise. hasFramebufferObjects asks for every one of them.
  kFramebufferObject,
};

// Every entry point of the table, in fetch order, one row each:
//   X(prefix, name without the prefix, function type, GLEntryKind)
// The name without the prefix names the table's entry; the published name
// (prefix and name) is fetched and routed to it. A new row needs its
// routing line below too (a macro cannot define one); oglfunc.cpp does not
// compile while a row has none.
#define VXR_OGL_ENTRY_POINTS(X)                                                       \
  X(gl, MultiTexCoord2fvARB, PFNGLMULTITEXCOORD2FVARBPROC, kRequired)                 \
  X(gl, MultiTexCoord4fvARB, PFNGLMULTITEXCOORD4FVARBPROC, kRequired)                 \
  X(gl, ActiveTextureARB, PFNGLACTIVETEXTUREARBPROC, kRequired)                       \
  X(gl, GenProgramsARB, PFNGLGENPROGRAMSARBPROC, kRequired)                           \
  X(gl, BindProgramARB, PFNGLBINDPROGRAMARBPROC, kRequired)                           \
  X(gl, ProgramStringARB, PFNGLPROGRAMSTRINGARBPROC, kRequired)                       \
  X(gl, ProgramLocalParameter4fvARB, PFNGLPROGRAMLOCALPARAMETER4FVARBPROC, kRequired) \
  X(wgl, CreatePbufferARB, PFNWGLCREATEPBUFFERARBPROC, kRequired)                     \
  X(wgl, GetPbufferDCARB, PFNWGLGETPBUFFERDCARBPROC, kRequired)                       \
  X(wgl, ReleasePbufferDCARB, PFNWGLRELEASEPBUFFERDCARBPROC, kRequired)               \
  X(wgl, DestroyPbufferARB, PFNWGLDESTROYPBUFFERARBPROC, kRequired)                   \
  X(wgl, ChoosePixelFormatARB, PFNWGLCHOOSEPIXELFORMATARBPROC, kRequired)             \
  X(wgl, BindTexImageARB, PFNWGLBINDTEXIMAGEARBPROC, kRequired)                       \
  X(wgl, ReleaseTexImageARB, PFNWGLRELEASETEXIMAGEARBPROC, kRequired)                 \
  X(gl, DrawBuffersATI, PFNGLDRAWBUFFERSATIPROC, kOptional)                           \
  X(gl, ProgramNamedParameter4fvNV, PFNGLPROGRAMNAMEDPARAMETER4FVNVPROC, kOptional)   \
  X(gl, GenFramebuffers, PFNGLGENFRAMEBUFFERSPROC, kFramebufferObject)                \
  X(gl, DeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC, kFramebufferObject)          \
  X(gl, BindFramebuffer, PFNGLBINDFRAMEBUFFERPROC, kFramebufferObject)                \
  X(gl, FramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC, kFramebufferObject)      \
  X(gl, CheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC, kFramebufferObject)

// One function pointer per row, in row order.
struct GLExtensionFunctions {
#define VXR_OGL_ENTRY_FIELD(prefix, name, type, kind) type name;
  VXR_OGL_ENTRY_POINTS(VXR_OGL_ENTRY_FIELD)
#undef VXR_OGL_ENTRY_FIELD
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
// gGLExt as its GLEntryKind says: a required one that cannot be fetched is a
// fatal report "Failed to load<name>".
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

// Each row's published name, routed to its entry of gGLExt.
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
