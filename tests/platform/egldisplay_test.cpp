// The EGL layer on the machine's OpenGL driver: opening the display, the GL
// 1.1 table and the table of newer entry points, contexts that share
// objects, and which context is current.
#include "platform/gl/egldisplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/gl/glextapi.h"

namespace {

using kestrel_platform::gGL;
using kestrel_platform::gGLExtAPI;
using kestrel_platform::GLExtFunctionTable;
using kestrel_platform::GLContext;
using kestrel_platform::GLProc;

// The entries of the GL 1.1 table, as plain pointers.
std::vector<GLProc> tableEntries() {
  // The count is the struct's size over one pointer's, which holds only while gGL contains nothing
  // but function pointers. The copy is a snapshot: after each load the function must be called
  // again.
  std::vector<GLProc> entries(sizeof gGL / sizeof(GLProc));
  std::memcpy(entries.data(), &gGL, sizeof gGL);
  return entries;
}

// The EGL layer's extension check is the one whole-name matcher the OpenGL
// back end uses too (its cases are in oglfunc_test.cpp); an empty name is
// never named (it once looped for ever over a non-empty list).
TEST(EGLDisplayTest, ExtensionsMatchByWholeName) {
  EXPECT_TRUE(kestrel_platform::hasExtension("EGL_KHR_a EGL_KHR_b", "EGL_KHR_b"));
  // The wanted name is a prefix of the listed one, so a plain substring search would wrongly
  // accept it.
  EXPECT_FALSE(kestrel_platform::hasExtension("EGL_KHR_b2", "EGL_KHR_b"));
  EXPECT_FALSE(kestrel_platform::hasExtension("EGL_KHR_a EGL_KHR_b", ""));
  // A null list counts as one that names nothing.
  EXPECT_FALSE(kestrel_platform::hasExtension(nullptr, "EGL_KHR_b"));
}

TEST(EGLDisplayTest, OpensADisplayWithARendererQuietly) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool open = kestrel_platform::hasGLDisplay();
  // Both captures end before the first assertion, so a failure that leaves the test early cannot
  // leave the streams redirected.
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
  // glGetString answers only for a current context; without this call the strings below would be
  // null.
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
    // The static lets the lambda read the name without a capture, so it still converts to a plain
    // function pointer. The assignment is separate because an initialiser would run only once: all
    // three rounds would then withhold "glBegin".
    static const char* sMissing;
    sMissing = missing;
    EXPECT_FALSE(kestrel_platform::loadGLAPI([](const char* name) -> GLProc {
      return std::strcmp(name, sMissing) == 0 ? nullptr : kestrel_platform::getGLProcAddress(name);
    })) << missing;
    // In the first round this shows that a failed load also clears entries that opening the
    // display had set. In the later rounds the table starts out null, so it shows that nothing
    // found before or after the missing name is kept.
    for (GLProc entry : tableEntries()) EXPECT_EQ(entry, nullptr);
  }
  // gGL is global and the failed rounds left it all null, so a full load puts it back for
  // whichever test runs next. The loop above uses EXPECT, not ASSERT, so a failure there still
  // reaches this line.
  EXPECT_TRUE(kestrel_platform::loadGLAPI(&kestrel_platform::getGLProcAddress));
  for (GLProc entry : tableEntries()) EXPECT_NE(entry, nullptr);
}

// Each entry of the table of newer entry points with its published name,
// listed here by hand: the table must hold what a lookup by that name gives.
std::vector<std::pair<const char*, GLProc>> extTableEntries() {
  const GLExtFunctionTable& t = gGLExtAPI;
  // The entries have different function types, so each is cast to GLProc to fit one list. The
  // results are only compared, never called through that type.
  auto p = [](auto entry) { return reinterpret_cast<GLProc>(entry); };
  return {
      {"glActiveTexture", p(t.ActiveTexture)},
      {"glActiveTextureARB", p(t.ActiveTextureARB)},
      {"glMultiTexCoord4fv", p(t.MultiTexCoord4fv)},
      {"glMultiTexCoord4fvARB", p(t.MultiTexCoord4fvARB)},
      {"glSecondaryColor3fv", p(t.SecondaryColor3fv)},
      {"glDrawBuffers", p(t.DrawBuffers)},
      {"glDrawBuffersATI", p(t.DrawBuffersATI)},
      {"glGenFramebuffers", p(t.GenFramebuffers)},
      {"glDeleteFramebuffers", p(t.DeleteFramebuffers)},
      {"glBindFramebuffer", p(t.BindFramebuffer)},
      {"glIsFramebuffer", p(t.IsFramebuffer)},
      {"glFramebufferTexture2D", p(t.FramebufferTexture2D)},
      {"glCheckFramebufferStatus", p(t.CheckFramebufferStatus)},
      {"glGetFramebufferAttachmentParameteriv", p(t.GetFramebufferAttachmentParameteriv)},
      {"glGenSamplers", p(t.GenSamplers)},
      {"glDeleteSamplers", p(t.DeleteSamplers)},
      {"glBindSampler", p(t.BindSampler)},
      {"glSamplerParameteri", p(t.SamplerParameteri)},
      {"glGenProgramsARB", p(t.GenProgramsARB)},
      {"glDeleteProgramsARB", p(t.DeleteProgramsARB)},
      {"glBindProgramARB", p(t.BindProgramARB)},
      {"glProgramStringARB", p(t.ProgramStringARB)},
      {"glGetProgramivARB", p(t.GetProgramivARB)},
      {"glProgramEnvParameter4fvARB", p(t.ProgramEnvParameter4fvARB)},
      {"glProgramLocalParameter4fvARB", p(t.ProgramLocalParameter4fvARB)},
      {"glGetProgramLocalParameterfvARB", p(t.GetProgramLocalParameterfvARB)},
      {"glVertexAttrib4fvARB", p(t.VertexAttrib4fvARB)},
      {"glVertexAttribPointerARB", p(t.VertexAttribPointerARB)},
      {"glEnableVertexAttribArrayARB", p(t.EnableVertexAttribArrayARB)},
      {"glDisableVertexAttribArrayARB", p(t.DisableVertexAttribArrayARB)},
      {"glFenceSync", p(t.FenceSync)},
      {"glClientWaitSync", p(t.ClientWaitSync)},
      {"glDeleteSync", p(t.DeleteSync)},
      {"glTextureBarrier", p(t.TextureBarrier)},
      {"glTextureBarrierNV", p(t.TextureBarrierNV)},
      {"glClearTexImage", p(t.ClearTexImage)},
  };
}

TEST(EGLDisplayTest, TheNewerEntryPointsAreFilledByNameWhenTheDisplayOpens) {
  ASSERT_TRUE(kestrel_platform::hasGLDisplay()) << kestrel_platform::eglFailureReason();
  const auto entries = extTableEntries();
  // With 8-byte pointers the 36 listed entries make 288 bytes. A field added to the struct alone
  // makes it 296 and stops the test here, before an unlisted entry could go unchecked.
  ASSERT_EQ(entries.size() * sizeof(GLProc), sizeof(GLExtFunctionTable))
      << "an entry of the table is missing from this list";
  for (const auto& [name, entry] : entries) {
    // Equality catches an entry filled under another function's name, which a null check would
    // miss. Two nulls would also be equal, hence the second check.
    EXPECT_EQ(entry, kestrel_platform::getGLProcAddress(name)) << name;
    // Mesa's compatibility profile offers every one of them.
    EXPECT_NE(entry, nullptr) << name;
  }
}

TEST(EGLDisplayTest, AMissingNewerEntryPointStaysNullAndTheOthersAreSet) {
  ASSERT_TRUE(kestrel_platform::hasGLDisplay());
  for (const char* missing : {"glGenFramebuffers", "glBindProgramARB", "glClearTexImage"}) {
    static const char* sMissing;
    sMissing = missing;
    kestrel_platform::loadGLExtAPI([](const char* name) -> GLProc {
      return std::strcmp(name, sMissing) == 0 ? nullptr : kestrel_platform::getGLProcAddress(name);
    });
    // Each round reloads over the last one's table. In the second, glGenFramebuffers must be set
    // again while glBindProgramARB, filled until then, must go back to null.
    for (const auto& [name, entry] : extTableEntries()) {
      if (std::strcmp(name, missing) == 0) {
        EXPECT_EQ(entry, nullptr) << name;
      } else {
        EXPECT_NE(entry, nullptr) << name << " with " << missing << " missing";
      }
    }
  }
  // The last round left glClearTexImage null in the global table, so it is filled again for later
  // tests.
  kestrel_platform::loadGLExtAPI(&kestrel_platform::getGLProcAddress);
  for (const auto& [name, entry] : extTableEntries()) EXPECT_NE(entry, nullptr) << name;
}

TEST(EGLDisplayTest, ContextsShareTextures) {
  GLContext first = GLContext::create();
  GLContext second = GLContext::create();
  ASSERT_TRUE(first.valid() && second.valid());
  // The values show whether full floats are stored: a normalised format would clamp 1.5 and -2,
  // and a half float, which ends at 65504, could not hold 1e20.
  const float texels[4] = {1.5f, -2.0f, 1e20f, 0.25f};
  ASSERT_TRUE(first.makeCurrent());
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, texels);
  glBindTexture(GL_TEXTURE_2D, 0);
  // Errors are recorded per context, so the first context's are read before switching away from
  // it.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  ASSERT_TRUE(second.makeCurrent());
  float read[4] = {};
  // The texture's name and contents are shared but the binding is not, so the second context has
  // to bind it itself. Binding also makes the other context's changes visible here.
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, read);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Comparing bytes asks for the exact bits back, with no tolerance for rounding.
  EXPECT_EQ(std::memcmp(read, texels, sizeof texels), 0);
}

TEST(EGLDisplayTest, KeepsTrackOfTheCurrentContext) {
  GLContext first = GLContext::create();
  GLContext second = GLContext::create();
  ASSERT_TRUE(first.valid() && second.valid());
  ASSERT_TRUE(first.makeCurrent());
  EXPECT_TRUE(first.isCurrent());
  {
    // Built while the first context is current, this puts it back when the block ends, despite the
    // two switches in between.
    kestrel_platform::CurrentContextRestorer restore;
    ASSERT_TRUE(second.makeCurrent());
    EXPECT_TRUE(second.isCurrent());
    EXPECT_FALSE(first.isCurrent());
    ASSERT_TRUE(kestrel_platform::makeRootContextCurrent());
    EXPECT_FALSE(second.isCurrent());
    // A non-null answer shows that a context is current, although it is neither of the two made
    // here.
    EXPECT_NE(glGetString(GL_RENDERER), nullptr);
  }
  EXPECT_TRUE(first.isCurrent());

  ASSERT_TRUE(kestrel_platform::releaseCurrentContext());
  EXPECT_FALSE(first.isCurrent());
  // With no context current, GL calls do nothing.
  EXPECT_EQ(glGetString(GL_RENDERER), nullptr);

  ASSERT_TRUE(second.makeCurrent());
  {
    // The move hands over the context without releasing it: the source turns invalid and the new
    // owner is current with no further makeCurrent. The block's end then destroys that owner while
    // it is current.
    GLContext moved = std::move(second);
    EXPECT_FALSE(second.valid());
    EXPECT_TRUE(moved.isCurrent());
  }
  EXPECT_EQ(glGetString(GL_RENDERER), nullptr) << "destroying the current context released it";
}

TEST(EGLDisplayTest, FindsCoreAndExtensionEntryPoints) {
  // The names cover a GL 1.1 function, a newer core one, two ARB ones and one of EGL's own, so a
  // single lookup has to serve every kind.
  for (const char* name : {"glGetTexImage", "glGenFramebuffers", "glBindProgramARB",
                           "glActiveTextureARB", "eglGetCurrentContext"}) {
    EXPECT_NE(kestrel_platform::getGLProcAddress(name), nullptr) << name;
  }
  EXPECT_EQ(kestrel_platform::getGLProcAddress(nullptr), nullptr);
}

}  // namespace
