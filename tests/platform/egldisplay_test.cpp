// The EGL layer on the machine's OpenGL driver: opening the display, the GL
// 1.1 table, contexts that share objects, and which context is current.
#include "platform/gl/egldisplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kestrel_platform::gGL;
using kestrel_platform::GLContext;
using kestrel_platform::GLProc;

template <typename T>
T glProc(const char* name) {
  return reinterpret_cast<T>(kestrel_platform::getGLProcAddress(name));
}

// The entries of the GL 1.1 table, as plain pointers.
std::vector<GLProc> tableEntries() {
  std::vector<GLProc> entries(sizeof gGL / sizeof(GLProc));
  std::memcpy(entries.data(), &gGL, sizeof gGL);
  return entries;
}

TEST(EGLDisplayTest, OpensADisplayWithARendererQuietly) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool open = kestrel_platform::hasGLDisplay();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(open) << kestrel_platform::eglFailureReason();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_STREQ(kestrel_platform::eglFailureReason(), "");
  EXPECT_TRUE(kestrel_platform::hasGLDisplay());

  for (GLProc entry : tableEntries()) EXPECT_NE(entry, nullptr);

  GLContext context = GLContext::create();
  ASSERT_TRUE(context.valid());
  ASSERT_TRUE(context.makeCurrent());
  const GLubyte* renderer = glGetString(GL_RENDERER);
  ASSERT_NE(renderer, nullptr);
  EXPECT_NE(reinterpret_cast<const char*>(renderer)[0], '\0');
  // llvmpipe on a machine without a GPU; the GPU's driver elsewhere.
  RecordProperty("renderer", reinterpret_cast<const char*>(renderer));
  const GLubyte* version = glGetString(GL_VERSION);
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(version)).find("Compatibility"),
            std::string::npos)
      << version;
}

TEST(EGLDisplayTest, TheTableIsFilledWhollyOrNotAtAll) {
  ASSERT_TRUE(kestrel_platform::hasGLDisplay());
  for (const char* missing : {"glBegin", "glViewport", "glReadPixels"}) {
    static const char* sMissing;
    sMissing = missing;
    EXPECT_FALSE(kestrel_platform::loadGLAPI([](const char* name) -> GLProc {
      return std::strcmp(name, sMissing) == 0 ? nullptr : kestrel_platform::getGLProcAddress(name);
    })) << missing;
    for (GLProc entry : tableEntries()) EXPECT_EQ(entry, nullptr);
  }
  EXPECT_TRUE(kestrel_platform::loadGLAPI(&kestrel_platform::getGLProcAddress));
  for (GLProc entry : tableEntries()) EXPECT_NE(entry, nullptr);
}

TEST(EGLDisplayTest, ContextsShareTextures) {
  GLContext first = GLContext::create();
  GLContext second = GLContext::create();
  ASSERT_TRUE(first.valid() && second.valid());
  const float texels[4] = {1.5f, -2.0f, 1e20f, 0.25f};
  ASSERT_TRUE(first.makeCurrent());
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, texels);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  ASSERT_TRUE(second.makeCurrent());
  const auto getTexImage = glProc<decltype(&::glGetTexImage)>("glGetTexImage");
  ASSERT_NE(getTexImage, nullptr);
  float read[4] = {};
  glBindTexture(GL_TEXTURE_2D, texture);
  getTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, read);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(std::memcmp(read, texels, sizeof texels), 0);
}

TEST(EGLDisplayTest, KeepsTrackOfTheCurrentContext) {
  GLContext first = GLContext::create();
  GLContext second = GLContext::create();
  ASSERT_TRUE(first.valid() && second.valid());
  ASSERT_TRUE(first.makeCurrent());
  EXPECT_TRUE(first.isCurrent());
  {
    kestrel_platform::CurrentContextRestorer restore;
    ASSERT_TRUE(second.makeCurrent());
    EXPECT_TRUE(second.isCurrent());
    EXPECT_FALSE(first.isCurrent());
    ASSERT_TRUE(kestrel_platform::makeRootContextCurrent());
    EXPECT_FALSE(second.isCurrent());
    EXPECT_NE(glGetString(GL_RENDERER), nullptr);
  }
  EXPECT_TRUE(first.isCurrent());

  ASSERT_TRUE(kestrel_platform::releaseCurrentContext());
  EXPECT_FALSE(first.isCurrent());
  // With no context current, GL calls do nothing.
  EXPECT_EQ(glGetString(GL_RENDERER), nullptr);

  ASSERT_TRUE(second.makeCurrent());
  {
    GLContext moved = std::move(second);
    EXPECT_FALSE(second.valid());
    EXPECT_TRUE(moved.isCurrent());
  }
  EXPECT_EQ(glGetString(GL_RENDERER), nullptr) << "destroying the current context released it";
}

TEST(EGLDisplayTest, FindsCoreAndExtensionEntryPoints) {
  for (const char* name : {"glGetTexImage", "glGenFramebuffers", "glBindProgramARB",
                           "glActiveTextureARB", "eglGetCurrentContext"}) {
    EXPECT_NE(kestrel_platform::getGLProcAddress(name), nullptr) << name;
  }
  EXPECT_EQ(kestrel_platform::getGLProcAddress(nullptr), nullptr);
}

}  // namespace
