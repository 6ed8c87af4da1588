// The platform layer built to load an EGL library that does not exist
// (KESTREL_EGL_LIBRARY): no display, reported quietly, and every stand-in
// call that needs one fails cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/gl/egldisplay.h"
#include "platform/gl/glextapi.h"
#include "platform/wgl/wgl.h"
#include "platform/win32/win32.h"

namespace {

bool gProcedureCalled = false;

LRESULT noteCall(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  gProcedureCalled = true;
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(NoEGLTest, ThereIsNoDisplayAndNothingIsPrinted) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool open = kestrel_platform::hasGLDisplay();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(open);
  EXPECT_FALSE(kestrel_platform::hasGLDisplay());
  EXPECT_EQ(std::string(kestrel_platform::eglFailureReason()), "cannot load " KESTREL_EGL_LIBRARY);

  kestrel_platform::GLProc entries[sizeof kestrel_platform::gGL / sizeof(kestrel_platform::GLProc)];
  std::memcpy(entries, &kestrel_platform::gGL, sizeof entries);
  for (kestrel_platform::GLProc entry : entries) EXPECT_EQ(entry, nullptr);
  kestrel_platform::GLProc extEntries[sizeof kestrel_platform::gGLExtAPI /
                                      sizeof(kestrel_platform::GLProc)];
  std::memcpy(extEntries, &kestrel_platform::gGLExtAPI, sizeof extEntries);
  for (kestrel_platform::GLProc entry : extEntries) EXPECT_EQ(entry, nullptr);
}

TEST(NoEGLTest, NothingThatNeedsADisplayIsMade) {
  EXPECT_FALSE(kestrel_platform::GLContext::create().valid());
  EXPECT_FALSE(kestrel_platform::makeRootContextCurrent());
  EXPECT_TRUE(kestrel_platform::releaseCurrentContext());
  EXPECT_EQ(kestrel_platform::getGLProcAddress("glBindProgramARB"), nullptr);
  EXPECT_EQ(wglGetProcAddress("glBindProgramARB"), nullptr);
  // The stand-in's own functions exist; they find nothing to work on.
  EXPECT_NE(wglGetProcAddress("wglCreatePbufferARB"), nullptr);

  // The class registers, but no window is made and its procedure never runs.
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = noteCall;
  windowClass.lpszClassName = "Kestrel No Display";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  EXPECT_EQ(CreateWindowExA(0, "Kestrel No Display", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr),
            nullptr);
  EXPECT_FALSE(gProcedureCalled);
  // Why, for the back end to log.
  EXPECT_EQ(std::string(kestrel_platform::lastFailureReason()),
            "no OpenGL display: cannot load " KESTREL_EGL_LIBRARY);
  EXPECT_EQ(wglCreateContext(nullptr), nullptr);
  EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
}

}  // namespace
