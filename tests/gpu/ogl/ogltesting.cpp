/*
 * Makes one small, never shown window with an OpenGL context at the first request and shares it
 * among the process's tests. The fixture's SetUp asks through a free function that forwards to a
 * global GoogleTest environment, which keeps the handles until its TearDown. If no test asks, no
 * window is made.
 */
#include "tests/gpu/ogl/ogltesting.h"

#include "runtime/gpu/ogl/oglfunc.h"
#include "tests/support/testing.h"

namespace testing_support {
namespace {

constexpr char kClassName[] = "KestrelOGLTest";

// The process's test context, released when the tests end. Every death test
// of these programs runs in the "threadsafe" style: the child re-executes
// the program instead of inheriting the driver's threads and context.
class GLContextHolder : public ::testing::Environment {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  bool makeCurrent() {
    if (context_ != nullptr) return true;
    // A failed first attempt is final: later calls return false here instead of registering the
    // class again.
    if (tried_) return false;
    tried_ = true;
    WNDCLASSA windowClass = {};
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    if (RegisterClassA(&windowClass) == 0) return false;
    window_ = CreateWindowExA(0, kClassName, "", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                              0, 0, 8, 8, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window_ == nullptr) return false;
    dc_ = GetDC(window_);
    PIXELFORMATDESCRIPTOR descriptor = {};
    descriptor.nSize = sizeof descriptor;
    descriptor.nVersion = 1;
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    descriptor.iPixelType = PFD_TYPE_RGBA;
    descriptor.cColorBits = 32;
    descriptor.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(dc_, &descriptor);
    // The pixel format must be set before wglCreateContext, which builds the context for the
    // format the device context has.
    if (format == 0 || !SetPixelFormat(dc_, format, &descriptor)) return false;
    HGLRC context = wglCreateContext(dc_);
    if (context == nullptr) return false;
    if (!wglMakeCurrent(dc_, context)) {
      wglDeleteContext(context);
      return false;
    }
    // Stored only once current, so a non-null context_ means every step succeeded.
    context_ = context;
    return true;
  }

  // Releases in reverse order of creation; the null checks cover an attempt that stopped partway.
  void TearDown() override {
    if (context_ != nullptr) {
      wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(context_);
    }
    if (window_ != nullptr) {
      ReleaseDC(window_, dc_);
      DestroyWindow(window_);
    }
    // Comes after DestroyWindow, since a class cannot be unregistered while a window of it exists.
    if (tried_) UnregisterClassA(kClassName, GetModuleHandleA(nullptr));
    context_ = nullptr;
    window_ = nullptr;
    dc_ = nullptr;
  }

 private:
  bool tried_ = false;
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
};

// Owned by GoogleTest, registered before the tests run.
GLContextHolder* const gHolder =
    static_cast<GLContextHolder*>(::testing::AddGlobalTestEnvironment(new GLContextHolder));

}  // namespace

bool makeGLContextCurrent() { return gHolder->makeCurrent(); }

void OGLTest::SetUp() {
  // On failure ASSERT_TRUE returns from SetUp, so loading is skipped and GoogleTest does not run
  // the test body.
  ASSERT_TRUE(makeGLContextCurrent()) << "no OpenGL context could be made";
  vireo::loadGLFunctions();
}

}  // namespace testing_support
