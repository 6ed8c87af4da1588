// Pixel formats of the WGL stand-in: the numbers it answers, and how it
// reads the attribute lists of wglChoosePixelFormatARB.
//
// The stand-in has one window format and sixteen float pbuffer formats, one
// for each combination of 1 to 4 outputs (the colour buffer and 0 to 3
// auxiliary buffers) and 1 to 4 components of 32-bit floats. Its pbuffers
// are single-buffered, have no depth or stencil buffer, and render with the
// driver's OpenGL, so they answer to full acceleration.
#ifndef KESTREL_PLATFORM_WGL_WGLFORMAT_H
#define KESTREL_PLATFORM_WGL_WGLFORMAT_H

namespace kestrel_platform {

// The format ChoosePixelFormat gives any OpenGL RGBA window.
constexpr int kWindowPixelFormat = 1;

constexpr int kMaxPbufferOutputs = 4;
constexpr int kMaxPbufferComponents = 4;

struct PbufferFormat {
  int outputs;     // 1 to kMaxPbufferOutputs
  int components;  // 1 to kMaxPbufferComponents
};

// The number of a float pbuffer format: 2 to 17, never kWindowPixelFormat.
int pbufferPixelFormat(PbufferFormat format);
// The pbuffer format `number` stands for; false for any other number.
bool decodePbufferPixelFormat(int number, PbufferFormat* format);

enum class FormatChoice {
  kFound,    // *format serves the lists
  kNone,     // the lists are valid, but no format has what they ask for
  kInvalid,  // an attribute the stand-in does not know: the call fails
};

// Reads wglChoosePixelFormatARB's lists of (attribute, value) pairs, each
// ended by attribute 0; either may be null. A list finds a format when it
// asks for float components (WGL_PIXEL_TYPE_ARB = WGL_TYPE_RGBA_FLOAT_ATI, or
// WGL_FLOAT_COMPONENTS_NV = 1) and for nothing the formats lack; the format
// has WGL_AUX_BUFFERS_ARB + 1 outputs and as many components as the colour
// bit counts need at 32 bits each (the highest channel with bits, or the
// colour bits / 32, rounded up, whichever is more). The NVIDIA
// bind-to-texture attributes are accepted whatever their value.
FormatChoice choosePbufferFormat(const int* intAttributes, const float* floatAttributes,
                                 PbufferFormat* format);

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_WGL_WGLFORMAT_H
