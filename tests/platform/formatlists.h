// The pbuffer attribute lists the OpenGL back end passes to
// wglChoosePixelFormatARB and wglCreatePbufferARB, built here in the same
// order, for the tests of the WGL stand-in.
#ifndef KESTREL_TESTS_PLATFORM_FORMATLISTS_H
#define KESTREL_TESTS_PLATFORM_FORMATLISTS_H

#include <vector>

#include "platform/wgl/wgl.h"

namespace platform_testing {

enum class Vendor { kATI, kNVIDIA };

inline const char* vendorName(Vendor vendor) {
  return vendor == Vendor::kATI ? "ATI" : "NVIDIA";
}

// The integer pixel-format list for `outputs` and `components`: the base
// pairs, the vendor's pairs, then (0, 0).
inline std::vector<int> pixelFormatAttributes(int outputs, int components, Vendor vendor) {
  std::vector<int> list = {
      WGL_DRAW_TO_PBUFFER_ARB, 1,
      WGL_ACCELERATION_ARB, WGL_FULL_ACCELERATION_ARB,
      WGL_DEPTH_BITS_ARB, 0,
      WGL_STENCIL_BITS_ARB, 0,
      WGL_DOUBLE_BUFFER_ARB, 0,
      WGL_SUPPORT_OPENGL_ARB, 1,
      WGL_AUX_BUFFERS_ARB, outputs - 1,
      WGL_COLOR_BITS_ARB, 32 * components,
      WGL_RED_BITS_ARB, 32,
      WGL_GREEN_BITS_ARB, components >= 2 ? 32 : 0,
      WGL_BLUE_BITS_ARB, components >= 3 ? 32 : 0,
      WGL_ALPHA_BITS_ARB, components == 4 ? 32 : 0,
  };
  if (vendor == Vendor::kATI) {
    list.insert(list.end(), {WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_FLOAT_ATI});
  } else {
    static const int kBind[] = {
        WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_R_NV, WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RG_NV,
        WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGB_NV, WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGBA_NV};
    list.insert(list.end(), {WGL_FLOAT_COMPONENTS_NV, 1, kBind[components - 1], 1});
  }
  list.insert(list.end(), {0, 0});
  return list;
}

// The pbuffer list: empty for ATI, the render-texture pairs for NVIDIA.
inline std::vector<int> pbufferAttributes(int components, Vendor vendor) {
  if (vendor == Vendor::kATI) return {0, 0};
  return {WGL_TEXTURE_FORMAT_ARB,
          components == 1 ? WGL_TEXTURE_FLOAT_R_NV : WGL_TEXTURE_FLOAT_RGBA_NV,
          WGL_TEXTURE_TARGET_ARB, WGL_TEXTURE_RECTANGLE_NV,
          0, 0};
}

}  // namespace platform_testing

#endif  // KESTREL_TESTS_PLATFORM_FORMATLISTS_H
