/*
 * Turns a caller's attribute lists into one float pbuffer format, and maps such formats to and
 * from pixel format numbers. Both lists feed a single Request, integer list first, and choose
 * weighs the collected flags and bit counts only after the last pair. An unknown attribute
 * therefore fails the call wherever it stands, even beside a request that no format could serve.
 * Nothing is kept between calls, and *format is written only on success.
 */
#include "platform/wgl/wglformat.h"

#include <algorithm>

#include "platform/wgl/wgl.h"

namespace kestrel_platform {
namespace {

constexpr int kFirstPbufferFormat = kWindowPixelFormat + 1;
constexpr int kBitsPerComponent = 32;

// What the attribute lists ask for, read pair by pair.
struct Request {
  bool valid = true;        // every attribute known
  bool servable = true;     // nothing asked that the formats lack
  bool floatAsked = false;  // float components asked for
  int auxBuffers = 0;
  int colorBits = 0;
  int channelBits[4] = {};  // red, green, blue, alpha

  // The flags move one way, so no later pair can undo a refusal, while a repeated auxiliary or bit
  // count replaces the earlier value.
  void apply(int attribute, int value) {
    switch (attribute) {
      case WGL_DRAW_TO_PBUFFER_ARB:
      case WGL_SUPPORT_OPENGL_ARB:
        servable = servable && value != 0;
        break;
      case WGL_ACCELERATION_ARB:
        servable = servable && value == WGL_FULL_ACCELERATION_ARB;
        break;
      case WGL_DOUBLE_BUFFER_ARB:
        servable = servable && value == 0;
        break;
      case WGL_DEPTH_BITS_ARB:
      case WGL_STENCIL_BITS_ARB:
        servable = servable && value <= 0;
        break;
      case WGL_AUX_BUFFERS_ARB:
        auxBuffers = value;
        break;
      case WGL_COLOR_BITS_ARB:
        colorBits = value;
        break;
      case WGL_RED_BITS_ARB:
        channelBits[0] = value;
        break;
      case WGL_GREEN_BITS_ARB:
        channelBits[1] = value;
        break;
      case WGL_BLUE_BITS_ARB:
        channelBits[2] = value;
        break;
      case WGL_ALPHA_BITS_ARB:
        channelBits[3] = value;
        break;
      case WGL_PIXEL_TYPE_ARB:
        // NVIDIA's float formats are of the RGBA type with float components.
        if (value == WGL_TYPE_RGBA_FLOAT_ATI) {
          floatAsked = true;
        } else if (value != WGL_TYPE_RGBA_ARB) {
          servable = false;
        }
        break;
      case WGL_FLOAT_COMPONENTS_NV:
        if (value != 0) {
          floatAsked = true;
        } else {
          servable = false;
        }
        break;
      case WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_R_NV:
      case WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RG_NV:
      case WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGB_NV:
      case WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGBA_NV:
        // Accepted, though the stand-in never binds a pbuffer as a texture
        // (wglBindTexImageARB fails); the back end copies instead.
        break;
      default:
        valid = false;
        break;
    }
  }

  FormatChoice choose(PbufferFormat* format) const {
    if (!valid) return FormatChoice::kInvalid;
    if (!servable || !floatAsked) return FormatChoice::kNone;
    // The colour buffer takes one of the outputs, so 3 is the largest auxiliary count that fits.
    if (auxBuffers < 0 || auxBuffers >= kMaxPbufferOutputs) return FormatChoice::kNone;
    if (colorBits < 0 || colorBits > kMaxPbufferComponents * kBitsPerComponent) {
      return FormatChoice::kNone;
    }
    // Rounds up to whole components: 33 bits give (33 + 31) / 32 = 2, and 0 bits still give 1. The
    // bound on colorBits above keeps the sum from overflowing.
    int components = std::max(1, (colorBits + kBitsPerComponent - 1) / kBitsPerComponent);
    for (int i = 0; i < 4; ++i) {
      if (channelBits[i] < 0 || channelBits[i] > kBitsPerComponent) return FormatChoice::kNone;
      // Components fill in red, green, blue, alpha order, so alpha bits alone already need all 4.
      if (channelBits[i] > 0) components = std::max(components, i + 1);
    }
    *format = PbufferFormat{auxBuffers + 1, components};
    return FormatChoice::kFound;
  }
};

bool toInt(float value, int* out) {
  // Casting an out-of-range float to int is undefined, so the range is tested first; the negated
  // form also turns away NaN.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return false;
  *out = static_cast<int>(value);
  return static_cast<float>(*out) == value;
}

}  // namespace

int pbufferPixelFormat(PbufferFormat format) {
  // Two outputs of 3 components give 2 + 1 * 4 + 2 = 8; decoding 8 takes index 6 back to 6 / 4 + 1
  // = 2 outputs and 6 % 4 + 1 = 3 components.
  return kFirstPbufferFormat + (format.outputs - 1) * kMaxPbufferComponents +
         (format.components - 1);
}

bool decodePbufferPixelFormat(int number, PbufferFormat* format) {
  const int index = number - kFirstPbufferFormat;
  if (index < 0 || index >= kMaxPbufferOutputs * kMaxPbufferComponents) return false;
  *format = PbufferFormat{index / kMaxPbufferComponents + 1, index % kMaxPbufferComponents + 1};
  return true;
}

FormatChoice choosePbufferFormat(const int* intAttributes, const float* floatAttributes,
                                 PbufferFormat* format) {
  Request request;
  for (const int* p = intAttributes; p != nullptr && p[0] != 0; p += 2) {
    request.apply(p[0], p[1]);
  }
  for (const float* p = floatAttributes; p != nullptr && p[0] != 0.0f; p += 2) {
    // The float list names the same attributes; a value that is no integer
    // serves none of them.
    int attribute = 0;
    int value = 0;
    if (toInt(p[0], &attribute) && toInt(p[1], &value)) {
      request.apply(attribute, value);
    } else {
      request.valid = false;
    }
  }
  return request.choose(format);
}

}  // namespace kestrel_platform
