// Stand-in for WGL over EGL and framebuffer objects.
//
// A context is an EGL OpenGL context (compatibility profile) made current
// without a surface; every context shares its objects with one root
// context of the process. A pbuffer is a set of float textures (one per
// output: the colour buffer and the auxiliary buffers) attached as colour
// attachments 0 to outputs - 1 of a framebuffer object, made per context on
// first use because framebuffer objects are not shared. Making a context
// current on a pbuffer's device context binds that framebuffer for drawing
// and reading; on a window's device context, binds none.
#ifndef KESTREL_PLATFORM_WGL_WGL_H
#define KESTREL_PLATFORM_WGL_WGL_H

#include "platform/gl/glapi.h"
#include "platform/win32/win32.h"

struct HGLRC__;
using HGLRC = HGLRC__*;
struct HPBUFFERARB__;
using HPBUFFERARB = HPBUFFERARB__*;
using PROC = void (*)();

// Core WGL.
// A context for a window or pbuffer device context; null when the device
// context has no pixel format or there is no display. Any context may be
// made current on any of the layer's device contexts.
HGLRC wglCreateContext(HDC dc);
// If the context is current, no context is current afterwards.
BOOL wglDeleteContext(HGLRC context);
// Null context: makes no context current. Making the current pair current
// again costs nothing. As with WGL, a failure leaves no context current.
BOOL wglMakeCurrent(HDC dc, HGLRC context);
// Succeeds when both contexts are this layer's (they already share).
BOOL wglShareLists(HGLRC shared, HGLRC context);
// GL and WGL extension entry points by name: the stand-in's own WGL
// extension functions, else the driver's (eglGetProcAddress).
PROC wglGetProcAddress(const char* name);

// WGL extension functions, reached through wglGetProcAddress.
// - wglChoosePixelFormatARB: finds at most one float pbuffer format
//   (platform/wgl/wglformat.h says how the lists are read). A request no format
//   serves succeeds with a count of 0; an unknown attribute fails the call.
//   With KESTREL_WGL_NO_FLOAT_PBUFFERS set (not empty) no request is served,
//   as on a display without float visuals.
// - wglCreatePbufferARB: a pbuffer of a format it answered, at least 1 x 1;
//   the render-texture attributes are accepted and have no effect. Null when
//   the driver cannot make the textures (e.g. too large).
// - wglGetPbufferDCARB: the pbuffer's device context, which lives as long as
//   the pbuffer; wglReleasePbufferDCARB only checks that it is the pbuffer's.
// - wglDestroyPbufferARB: frees its textures and framebuffer objects; a
//   context current on it stays current, drawing to nothing.
// - wglBindTexImageARB, wglReleaseTexImageARB: always fail (not offered).
using PFNWGLCHOOSEPIXELFORMATARBPROC = BOOL (*)(HDC dc, const int* intAttribs,
                                                const float* floatAttribs, UINT maxFormats,
                                                int* formats, UINT* formatCount);
using PFNWGLCREATEPBUFFERARBPROC = HPBUFFERARB (*)(HDC dc, int pixelFormat, int width,
                                                   int height, const int* attribs);
using PFNWGLGETPBUFFERDCARBPROC = HDC (*)(HPBUFFERARB pbuffer);
using PFNWGLRELEASEPBUFFERDCARBPROC = int (*)(HPBUFFERARB pbuffer, HDC dc);
using PFNWGLDESTROYPBUFFERARBPROC = BOOL (*)(HPBUFFERARB pbuffer);
using PFNWGLBINDTEXIMAGEARBPROC = BOOL (*)(HPBUFFERARB pbuffer, int buffer);
using PFNWGLRELEASETEXIMAGEARBPROC = BOOL (*)(HPBUFFERARB pbuffer, int buffer);

// The published WGL attribute names and values the back ends pass.
// WGL_ARB_pixel_format
constexpr int WGL_ACCELERATION_ARB = 0x2003;
constexpr int WGL_SUPPORT_OPENGL_ARB = 0x2010;
constexpr int WGL_DOUBLE_BUFFER_ARB = 0x2011;
constexpr int WGL_PIXEL_TYPE_ARB = 0x2013;
constexpr int WGL_COLOR_BITS_ARB = 0x2014;
constexpr int WGL_RED_BITS_ARB = 0x2015;
constexpr int WGL_GREEN_BITS_ARB = 0x2017;
constexpr int WGL_BLUE_BITS_ARB = 0x2019;
constexpr int WGL_ALPHA_BITS_ARB = 0x201B;
constexpr int WGL_DEPTH_BITS_ARB = 0x2022;
constexpr int WGL_STENCIL_BITS_ARB = 0x2023;
constexpr int WGL_AUX_BUFFERS_ARB = 0x2024;
constexpr int WGL_FULL_ACCELERATION_ARB = 0x2027;
// WGL_ARB_pbuffer
constexpr int WGL_DRAW_TO_PBUFFER_ARB = 0x202D;
constexpr int WGL_PBUFFER_LARGEST_ARB = 0x2033;
// WGL_ARB_pixel_format, values
constexpr int WGL_NO_ACCELERATION_ARB = 0x2025;
constexpr int WGL_GENERIC_ACCELERATION_ARB = 0x2026;
constexpr int WGL_TYPE_RGBA_ARB = 0x202B;
constexpr int WGL_TYPE_COLORINDEX_ARB = 0x202C;
// WGL_ARB_render_texture
constexpr int WGL_TEXTURE_FORMAT_ARB = 0x2072;
constexpr int WGL_TEXTURE_TARGET_ARB = 0x2073;
constexpr int WGL_MIPMAP_TEXTURE_ARB = 0x2074;
constexpr int WGL_TEXTURE_RGB_ARB = 0x2075;
constexpr int WGL_TEXTURE_RGBA_ARB = 0x2076;
constexpr int WGL_NO_TEXTURE_ARB = 0x2077;
constexpr int WGL_TEXTURE_2D_ARB = 0x207A;
constexpr int WGL_FRONT_LEFT_ARB = 0x2083;
constexpr int WGL_AUX0_ARB = 0x2087;
// WGL_NV_render_texture_rectangle
constexpr int WGL_TEXTURE_RECTANGLE_NV = 0x20A2;
// WGL_NV_float_buffer
constexpr int WGL_FLOAT_COMPONENTS_NV = 0x20B0;
constexpr int WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_R_NV = 0x20B1;
constexpr int WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RG_NV = 0x20B2;
constexpr int WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGB_NV = 0x20B3;
constexpr int WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGBA_NV = 0x20B4;
constexpr int WGL_TEXTURE_FLOAT_R_NV = 0x20B5;
constexpr int WGL_TEXTURE_FLOAT_RG_NV = 0x20B6;
constexpr int WGL_TEXTURE_FLOAT_RGB_NV = 0x20B7;
constexpr int WGL_TEXTURE_FLOAT_RGBA_NV = 0x20B8;
// WGL_ATI_pixel_format_float
constexpr int WGL_TYPE_RGBA_FLOAT_ATI = 0x21A0;

// The GL buffer that output i of a pbuffer is rendered to and read from,
// i = 0 to 3. On this layer output i is colour attachment i (WGL itself
// would give GL_FRONT_LEFT and GL_AUX0 to 2).
extern const GLenum kPbufferDrawBuffers[4];

#endif  // KESTREL_PLATFORM_WGL_WGL_H
