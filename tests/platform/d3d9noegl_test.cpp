// The Direct3D 9 stand-in built to load an EGL library that does not exist
// (KESTREL_EGL_LIBRARY): the Direct3D object is made, but it offers no
// formats and no device, quietly.
#include <gtest/gtest.h>

#include <string>

#include "platform/d3d9/d3d9.h"

namespace {

TEST(D3D9NoEGLTest, NoDeviceCanBeMade) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(direct3d, nullptr);
  EXPECT_EQ(direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                        D3DRTYPE_TEXTURE, D3DFMT_R32F),
            D3DERR_NOTAVAILABLE);
  D3DPRESENT_PARAMETERS parameters{};
  parameters.Windowed = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // There is no window without a display either; the device is refused
  // before the handle would matter.
  int notAWindow = 0;
  IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(&notAWindow);
  EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(&notAWindow),
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(device, nullptr);
  // Why, for the back end to log.
  EXPECT_EQ(std::string(kestrel_platform::lastFailureReason()),
            "no OpenGL context: cannot load " KESTREL_EGL_LIBRARY);
  EXPECT_EQ(direct3d->Release(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
