// The OpenGL back end's hidden window and pbuffer: the attribute lists as
// pure data, and on the real driver the pbuffer's growth rules, its
// contexts, drawing into it and the fatal reports.
#include "runtime/gpu/ogl/oglwindow.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/check.h"
#include "runtime/gpu/ogl/oglfunc.h"
#include "tests/support/testing.h"

// A fatal report of the window unit.
#define EXPECT_WINDOW_FATAL(statement, message) EXPECT_FATAL(statement, "oglwindow", message)

namespace {

using testing_support::regexEscape;
using vireo::OGLWindow;

// The base integer list for o outputs and c components, without its end.
std::vector<int> basePixelFormatList(int o, int c) {
  return {WGL_DRAW_TO_PBUFFER_ARB, 1,
          WGL_ACCELERATION_ARB,    WGL_FULL_ACCELERATION_ARB,
          WGL_DEPTH_BITS_ARB,      0,
          WGL_STENCIL_BITS_ARB,    0,
          WGL_DOUBLE_BUFFER_ARB,   0,
          WGL_SUPPORT_OPENGL_ARB,  1,
          WGL_AUX_BUFFERS_ARB,     o - 1,
          WGL_COLOR_BITS_ARB,      32 * c,
          WGL_RED_BITS_ARB,        32,
          WGL_GREEN_BITS_ARB,      c >= 2 ? 32 : 0,
          WGL_BLUE_BITS_ARB,       c >= 3 ? 32 : 0,
          WGL_ALPHA_BITS_ARB,      c == 4 ? 32 : 0};
}

// `pairs` followed by zeros up to `capacity`.
template <typename T>
std::vector<T> padded(std::vector<T> pairs, unsigned capacity) {
  pairs.resize(capacity, T(0));
  return pairs;
}

template <typename T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The lists buildPbufferFormatAttribs made, compared with the expected ones
// (given without their zero tail).
void expectLists(const vireo::PbufferFormatAttribs& got,
                 const std::vector<int> (&pixelFormat)[4][4],
                 const std::vector<int> (&pbuffer)[4]) {
  for (unsigned o = 0; o < 4; ++o) {
    for (unsigned c = 0; c < 4; ++c) {
      SCOPED_TRACE("outputs " + std::to_string(o + 1) + ", components " + std::to_string(c + 1));
      EXPECT_EQ(std::vector<int>(got.pixelFormat[o][c], got.pixelFormat[o][c] + 64),
                padded(pixelFormat[o][c], 64));
    }
  }
  for (unsigned c = 0; c < 4; ++c) {
    SCOPED_TRACE("components " + std::to_string(c + 1));
    EXPECT_EQ(std::vector<float>(got.pixelFormatFloat[c], got.pixelFormatFloat[c] + 16),
              std::vector<float>(16, 0.0f));
    EXPECT_EQ(std::vector<int>(got.pbuffer[c], got.pbuffer[c] + 16), padded(pbuffer[c], 16));
  }
}

TEST(PbufferAttribListsTest, BaseListsAndTheTwoVendorsLists) {
  const int nvBind[4] = {
      WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_R_NV, WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RG_NV,
      WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGB_NV, WGL_BIND_TO_TEXTURE_RECTANGLE_FLOAT_RGBA_NV};
  const int nvTextureFormat[4] = {WGL_TEXTURE_FLOAT_R_NV, WGL_TEXTURE_FLOAT_RGBA_NV,
                                  WGL_TEXTURE_FLOAT_RGBA_NV, WGL_TEXTURE_FLOAT_RGBA_NV};
  std::vector<int> base[4][4], ati[4][4], nv[4][4], noPbuffer[4], nvPbuffer[4];
  for (int o = 1; o <= 4; ++o) {
    for (int c = 1; c <= 4; ++c) {
      base[o - 1][c - 1] = basePixelFormatList(o, c);
      ati[o - 1][c - 1] =
          concat(base[o - 1][c - 1], {WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_FLOAT_ATI});
      nv[o - 1][c - 1] =
          concat(base[o - 1][c - 1], {WGL_FLOAT_COMPONENTS_NV, 1, nvBind[c - 1], 1});
    }
  }
  for (int c = 1; c <= 4; ++c) {
    nvPbuffer[c - 1] = {WGL_TEXTURE_FORMAT_ARB, nvTextureFormat[c - 1], WGL_TEXTURE_TARGET_ARB,
                        WGL_TEXTURE_RECTANGLE_NV};
  }

  vireo::PbufferFormatAttribs got;
  {
    SCOPED_TRACE("no vendor lists");
    vireo::buildPbufferFormatAttribs(nullptr, nullptr, nullptr, &got);
    expectLists(got, base, noPbuffer);
  }
  {
    SCOPED_TRACE("ATI");
    vireo::buildPbufferFormatAttribs(vireo::atiPixelFormatAttribs().data(), nullptr, nullptr,
                                     &got);
    expectLists(got, ati, noPbuffer);
  }
  {
    SCOPED_TRACE("NVIDIA");
    vireo::buildPbufferFormatAttribs(vireo::nvPixelFormatAttribs().data(), nullptr,
                                     vireo::nvPbufferAttribs().data(), &got);
    expectLists(got, nv, nvPbuffer);
  }
}

TEST(PbufferAttribListsTest, VendorFloatListsGoToEveryComponentCount) {
  vireo::PixelFormatFloatAttribLists floats = {};
  for (unsigned c = 1; c <= 4; ++c) {
    floats.list(c)[0] = 100.0f + static_cast<float>(c);
    floats.list(c)[1] = 0.5f;
  }
  vireo::PbufferFormatAttribs got;
  vireo::buildPbufferFormatAttribs(nullptr, floats.data(), nullptr, &got);
  for (unsigned c = 1; c <= 4; ++c) {
    EXPECT_EQ(std::vector<float>(got.pixelFormatFloat[c - 1], got.pixelFormatFloat[c - 1] + 16),
              padded<float>({100.0f + static_cast<float>(c), 0.5f}, 16));
  }
}

// appendVendorAttribs over lists of 16 entries.
struct AppendCase {
  const char* name;
  std::vector<int> base;    // padded with zeros to 16
  std::vector<int> vendor;  // padded with zeros to 16
  std::vector<int> result;  // padded with zeros to 16
};

TEST(AppendVendorAttribsTest, AppendsAtTheFirstEndPairOnAnEvenPosition) {
  const std::vector<AppendCase> cases = {
      {"empty base", {}, {7, 8}, {7, 8}},
      {"a zero value is no end", {1, 0, 0, 2}, {7, 8}, {1, 0, 0, 2, 7, 8}},
      {"fills exactly", {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12, 13, 14},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"end pair in the last two entries", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      // A vendor list without an end pair is copied whole, and no further.
      {"unended vendor list", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const AppendCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<int> list = padded(test.base, 16);
    const std::vector<int> vendor = padded(test.vendor, 16);
    vireo::appendVendorAttribs(list.data(), vendor.data(), 16);
    EXPECT_EQ(list, padded(test.result, 16));
  }

  std::vector<int> list = padded<int>({1, 2}, 16);
  vireo::appendVendorAttribs(list.data(), nullptr, 16);
  EXPECT_EQ(list, padded<int>({1, 2}, 16));

  std::vector<float> floats = padded<float>({1.5f, 0.0f, 0.0f, 2.5f}, 16);
  const std::vector<float> vendor = padded<float>({3.5f, 4.5f}, 16);
  vireo::appendVendorAttribs(floats.data(), vendor.data(), 16);
  EXPECT_EQ(floats, padded<float>({1.5f, 0.0f, 0.0f, 2.5f, 3.5f, 4.5f}, 16));
}

TEST(AppendVendorAttribsDeathTest, NoRoomForTheVendorPairs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string message = "Error: no room for vendor attribs";
  {
    // The vendor's end pair is the one that does not fit.
    std::vector<int> list = padded<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 16);
    const std::vector<int> vendor = padded<int>({15, 16}, 16);
    EXPECT_WINDOW_FATAL(vireo::appendVendorAttribs(list.data(), vendor.data(), 16), message);
  }
  {
    // A base list without an end pair has no room at all.
    std::vector<float> list(16, 1.0f);
    const std::vector<float> vendor(16, 0.0f);
    EXPECT_WINDOW_FATAL(vireo::appendVendorAttribs(list.data(), vendor.data(), 16), message);
  }
  {
    // The base integer list takes 24 entries and its end pair: a vendor list
    // of 19 pairs and its end fits exactly, one of 20 pairs does not.
    vireo::PixelFormatIntAttribLists vendor = {};
    for (unsigned c = 1; c <= 4; ++c) {
      for (unsigned i = 0; i < 38; ++i) vendor.list(c)[i] = 0x3000 + static_cast<int>(i);
    }
    vireo::PbufferFormatAttribs got;
    vireo::buildPbufferFormatAttribs(vendor.data(), nullptr, nullptr, &got);
    EXPECT_EQ(got.pixelFormat[3][3][61], 0x3000 + 37);
    vendor.list(4)[38] = 0x4000;
    vendor.list(4)[39] = 1;
    EXPECT_WINDOW_FATAL(vireo::buildPbufferFormatAttribs(vendor.data(), nullptr, nullptr, &got),
                 message);
  }
}

// Bit pattern of a float, to compare read-backs exactly.
std::uint32_t bits(float value) {
  std::uint32_t out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

// Clears output `output` of the window's current pbuffer to `colour` and
// reads back the pixel (x, y) as RGBA floats; the pixel starts out as a
// value no clear writes, so a read outside the pbuffer shows.
std::vector<float> clearAndRead(const OGLWindow& window, unsigned output,
                                const float (&colour)[4], unsigned x, unsigned y) {
  glDrawBuffer(window.drawBuffers()[output]);
  glReadBuffer(window.drawBuffers()[output]);
  glClearColor(colour[0], colour[1], colour[2], colour[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  std::vector<float> pixel(4, -7.0f);
  glReadPixels(static_cast<GLint>(x), static_cast<GLint>(y), 1, 1, GL_RGBA, GL_FLOAT,
               pixel.data());
  return pixel;
}

// Expects the first `components` channels of `pixel` to be `colour`, bit for bit.
void expectColour(const std::vector<float>& pixel, const float (&colour)[4],
                  unsigned components) {
  for (unsigned i = 0; i < components; ++i) {
    EXPECT_EQ(bits(pixel[i]), bits(colour[i])) << "channel " << i << ": " << pixel[i];
  }
}

// Values whose every bit matters: no clamping, no rounding through a
// narrower format.
constexpr float kColours[4][4] = {{0.1f, -1234.5678f, 3.0e20f, 1.0e-20f},
                                  {-0.3f, 65537.0f, 1.0f / 3.0f, -2.0e-10f},
                                  {7.0e-5f, 0.7f, -9.0e9f, 12.5f},
                                  {1.5f, -0.0625f, 5.0e30f, 0.9999999f}};

class OGLWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    makeWindow(vireo::atiPixelFormatAttribs().data(), nullptr);
  }
  void TearDown() override { window_.reset(); }

  // A new window with its pbuffer formats. The old window goes first: its
  // destructor leaves no context current.
  void makeWindow(const int* vendorIntAttribs, const int* vendorPbufferAttribs) {
    window_.reset();
    window_ = std::make_unique<OGLWindow>();
    window_->preparePbufferFormats(vendorIntAttribs, nullptr, vendorPbufferAttribs);
  }

  // Draws into every output of the current pbuffer and reads its last pixel.
  void expectDrawable(unsigned components) {
    for (unsigned i = 0; i < window_->pbufferOutputs(); ++i) {
      SCOPED_TRACE("output " + std::to_string(i));
      expectColour(clearAndRead(*window_, i, kColours[i], window_->pbufferWidth() - 1,
                                window_->pbufferHeight() - 1),
                   kColours[i], components);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  void expectGrowth(bool contexts);

  std::unique_ptr<OGLWindow> window_;
};

// The same window where the driver offers no float pbuffer format (as WGL
// on a display without float visuals), told so through the stand-in.
class OGLWindowFramebufferTest : public OGLWindowTest {
 protected:
  void SetUp() override {
    setenv("KESTREL_WGL_NO_FLOAT_PBUFFERS", "1", 1);
    OGLWindowTest::SetUp();
  }
  void TearDown() override {
    OGLWindowTest::TearDown();
    unsetenv("KESTREL_WGL_NO_FLOAT_PBUFFERS");
  }
};

TEST_F(OGLWindowTest, StartsWithA16By16FourComponentPbufferOnItsOwnContext) {
  EXPECT_EQ(window_->pbufferWidth(), 16u);
  EXPECT_EQ(window_->pbufferHeight(), 16u);
  EXPECT_EQ(window_->pbufferOutputs(), 1u);
  EXPECT_EQ(window_->pbufferComponents(), 4u);
  EXPECT_NE(window_->pbuffer(), nullptr);
  EXPECT_NE(window_->pbufferContext(), nullptr);
  EXPECT_NE(window_->pbufferContext(), window_->windowContext());
  for (unsigned o = 1; o <= 4; ++o) {
    for (unsigned c = 1; c <= 4; ++c) EXPECT_NE(window_->pixelFormat(o, c), 0);
  }
  expectDrawable(4);
}

TEST_F(OGLWindowTest, AFittingRequestKeepsPbufferContextAndContents) {
  const float colour[4] = {0.25f, -3.5f, 1.0e10f, 0.125f};
  const HPBUFFERARB pbuffer = window_->pbuffer();
  const HGLRC context = window_->pbufferContext();
  expectColour(clearAndRead(*window_, 0, colour, 15, 15), colour, 4);
  const unsigned requests[][4] = {{16, 16, 1, 4}, {1, 1, 1, 4}, {16, 3, 1, 4}};
  for (const auto& r : requests) {
    EXPECT_FALSE(window_->fitPbuffer(r[0], r[1], r[2], r[3]));
    EXPECT_EQ(window_->pbuffer(), pbuffer);
    EXPECT_EQ(window_->pbufferContext(), context);
  }
  // A new pbuffer would not hold the earlier clear.
  std::vector<float> pixel(4, -7.0f);
  glReadBuffer(kPbufferDrawBuffers[0]);
  glReadPixels(15, 15, 1, 1, GL_RGBA, GL_FLOAT, pixel.data());
  expectColour(pixel, colour, 4);
}

// One request to fitPbuffer and what it must leave.
struct FitStep {
  unsigned width, height, outputs, components;
  unsigned pbufferWidth, pbufferHeight, pbufferOutputs;
  bool newContext;
};

// The growth rules of both paths: `contexts` says whether more outputs than
// before need a new context (a pbuffer's format changes; a framebuffer
// object only gains attachments).
void OGLWindowTest::expectGrowth(bool contexts) {
  const std::vector<std::pair<const char*, std::vector<FitStep>>> scenarios = {
      {"grow, then fewer components", {{512, 512, 1, 4, 512, 512, 1, false},
                                       {100, 1, 1, 1, 512, 512, 1, false}}},
      {"powers of two up to 2048", {{17, 16, 1, 4, 32, 16, 1, false},
                                    {16, 17, 1, 2, 32, 32, 1, false},
                                    {2048, 33, 1, 3, 2048, 64, 1, false}}},
      {"outputs only grow", {{16, 16, 2, 4, 16, 16, 2, true},
                             {16, 16, 1, 4, 16, 16, 2, false},
                             {32, 32, 1, 4, 32, 32, 2, false},
                             {16, 16, 3, 1, 32, 32, 3, true},
                             {1, 1, 4, 2, 32, 32, 4, true},
                             {64, 1, 2, 3, 64, 32, 4, false}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.first);
    makeWindow(vireo::atiPixelFormatAttribs().data(), nullptr);
    for (const FitStep& step : scenario.second) {
      SCOPED_TRACE(::testing::Message() << "request " << step.width << "x" << step.height
                                        << ", outputs " << step.outputs << ", components "
                                        << step.components);
      const bool newContext = contexts && step.newContext;
      const HGLRC before = window_->pbufferContext();
      EXPECT_EQ(window_->fitPbuffer(step.width, step.height, step.outputs, step.components),
                newContext);
      EXPECT_EQ(window_->pbufferContext() != before, newContext);
      EXPECT_EQ(window_->pbufferWidth(), step.pbufferWidth);
      EXPECT_EQ(window_->pbufferHeight(), step.pbufferHeight);
      EXPECT_EQ(window_->pbufferOutputs(), step.pbufferOutputs);
      EXPECT_EQ(window_->pbufferComponents(), step.components);
      GLint fragmentPrograms = 0;
      glGetIntegerv(GL_FRAGMENT_PROGRAM_ARB, &fragmentPrograms);
      EXPECT_EQ(fragmentPrograms, GL_TRUE);
      expectDrawable(step.components);
    }
  }
}

TEST_F(OGLWindowTest, GrowsInPowersOfTwoNeverShrinksAndNewContextsOnlyForMoreOutputs) {
  expectGrowth(true);
}

TEST_F(OGLWindowFramebufferTest, DrawsIntoAFramebufferObjectInTheWindowsContext) {
  EXPECT_EQ(window_->target(), vireo::OffscreenTarget::FramebufferObject);
  EXPECT_EQ(window_->pbuffer(), nullptr);
  EXPECT_EQ(window_->pbufferContext(), nullptr);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(window_->drawBuffers()[i], static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i));
  }
  for (unsigned o = 1; o <= 4; ++o) {
    for (unsigned c = 1; c <= 4; ++c) EXPECT_EQ(window_->pixelFormat(o, c), 0);
  }
  EXPECT_EQ(window_->pbufferWidth(), 16u);
  EXPECT_EQ(window_->pbufferHeight(), 16u);
  EXPECT_EQ(window_->pbufferOutputs(), 1u);
  EXPECT_EQ(window_->pbufferComponents(), 4u);
  expectDrawable(4);
}

TEST_F(OGLWindowFramebufferTest, GrowsAsThePbufferDoesWithoutNewContexts) { expectGrowth(false); }

TEST_F(OGLWindowFramebufferTest, RefusesWhatThePbufferRefuses) {
  EXPECT_WINDOW_FATAL(window_->fitPbuffer(16, 16, 5, 4), "Cannot handle more than 4 outputs");
  EXPECT_WINDOW_FATAL(window_->fitPbuffer(16, 16, 1, 0),
                      "Cannot hand pbuffers other than 1-4 components");
  EXPECT_WINDOW_FATAL(window_->fitPbuffer(2049, 16, 1, 4),
                      "Cannot create pbuffers larger than 2048");
}

TEST_F(OGLWindowTest, ObjectsSurviveTheMoveToANewContext) {
  const float texel[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, 1, 1, 0, GL_RGBA, GL_FLOAT, texel);
  ASSERT_TRUE(window_->fitPbuffer(16, 16, 2, 4));

  // Draw the texture over the pbuffer with fixed-function texturing.
  glDisable(GL_FRAGMENT_PROGRAM_ARB);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glDrawBuffer(kPbufferDrawBuffers[0]);
  glViewport(0, 0, 16, 16);
  const float coordinate[4] = {0.5f, 0.5f, 0.0f, 1.0f};
  const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
  glBegin(GL_TRIANGLES);
  for (const auto& corner : corners) {
    glTexCoord4fv(coordinate);
    glVertex2fv(corner);
  }
  glEnd();
  std::vector<float> pixel(4, -7.0f);
  glReadBuffer(kPbufferDrawBuffers[0]);
  glReadPixels(5, 5, 1, 1, GL_RGBA, GL_FLOAT, pixel.data());
  expectColour(pixel, texel, 4);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDisable(GL_TEXTURE_2D);
  glDeleteTextures(1, &texture);
}

TEST_F(OGLWindowTest, TheNVIDIAListsAlsoGiveFloatPbuffers) {
  makeWindow(vireo::nvPixelFormatAttribs().data(), vireo::nvPbufferAttribs().data());
  expectDrawable(4);
  EXPECT_TRUE(window_->fitPbuffer(40, 20, 2, 1));
  expectDrawable(1);
}

TEST_F(OGLWindowTest, RequestsItCannotServeAreFatal) {
  struct Case {
    unsigned width, height, outputs, components;
    const char* message;
  };
  const Case cases[] = {
      {16, 16, 1, 0, "Cannot hand pbuffers other than 1-4 components"},
      {16, 16, 1, 5, "Cannot hand pbuffers other than 1-4 components"},
      // Zero outputs with a request that otherwise fits returns at once.
      {16, 16, 0, 1, "Creating Pbuffer with zero outputs?"},
      {16, 16, 5, 4, "Cannot handle more than 4 outputs"},
      {4096, 4096, 1, 4, "Cannot handle pbuffers greater than 2048"},
      {2049, 1000, 1, 4, "Cannot create pbuffers larger than 2048"},
      {1000, 2049, 1, 4, "Cannot create pbuffers larger than 2048"},
      {0xFFFFFFFFu, 16, 1, 4, "Cannot create pbuffers larger than 2048"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.width << "x" << test.height << ", outputs "
                                      << test.outputs << ", components " << test.components);
    EXPECT_WINDOW_FATAL(window_->fitPbuffer(test.width, test.height, test.outputs, test.components),
                 test.message);
  }
}

TEST(OGLWindowDeathTest, NoOpenGLDisplayNoWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Pointed at a vendor list that does not exist, the system's EGL library
  // (libglvnd) finds no driver: the process has no OpenGL display.
  EXPECT_WINDOW_FATAL(
      {
        setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/kestrel-no-vendor.json", 1);
        OGLWindow window;
      },
      "Failed to create window");
}

TEST(OGLWindowDeathTest, PbufferWorkNeedsThePbufferFormats) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_WINDOW_FATAL(
      {
        OGLWindow window;
        window.fitPbuffer(16, 16, 1, 4);
      },
      "hpbufferdc = NULL");
}

TEST(OGLWindowDeathTest, PbufferFirstThenFramebufferObjectsThenNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(vireo::chooseOffscreenTarget(true, true), vireo::OffscreenTarget::Pbuffer);
  EXPECT_EQ(vireo::chooseOffscreenTarget(true, false), vireo::OffscreenTarget::Pbuffer);
  EXPECT_EQ(vireo::chooseOffscreenTarget(false, true), vireo::OffscreenTarget::FramebufferObject);
  EXPECT_WINDOW_FATAL(vireo::chooseOffscreenTarget(false, false),
                      "ChoosePixelFormat failed to find a pbuffer format, and the driver has no "
                      "framebuffer objects");
}

// Registers the window's class the way someone else in the process might.
void registerWindowClassFirst() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "Vireo GL Render Window";
  RegisterClassA(&windowClass);
}

TEST(OGLWindowDeathTest, ClassRegistrationMustSucceed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef VXR_CHECKED
  EXPECT_EXIT(
      {
        registerWindowClassFirst();
        OGLWindow window;
      },
      ::testing::KilledBySignal(SIGABRT),
      testing_support::preconditionPattern("oglwindow", "result"));
#else
  // Unchecked, the window goes on with the class that is there.
  EXPECT_EXIT(
      {
        registerWindowClassFirst();
        OGLWindow window;
        vireo::exitProcess(window.windowContext() != nullptr ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "^$");
#endif
}

}  // namespace
