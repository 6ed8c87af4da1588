// The WGL stand-in's pixel formats: format numbers, and how the attribute
// lists of wglChoosePixelFormatARB are read (the lists the OpenGL back end
// builds for both vendors, requests no format serves, invalid lists).
#include "platform/wgl/wglformat.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/platform/formatlists.h"

namespace {

using kestrel_platform::choosePbufferFormat;
using kestrel_platform::decodePbufferPixelFormat;
using kestrel_platform::FormatChoice;
using kestrel_platform::PbufferFormat;
using kestrel_platform::pbufferPixelFormat;
using platform_testing::pixelFormatAttributes;
using platform_testing::Vendor;

// `list` with `attribute` set to `value`: replaced where the list has it,
// else added before the terminating pair.
std::vector<int> withPair(std::vector<int> list, int attribute, int value) {
  // Steps by two so that a value is never taken for an attribute, and stops at the terminating
  // zero. The bound i + 1 < size keeps list[i + 1] inside the vector.
  for (std::size_t i = 0; i + 1 < list.size() && list[i] != 0; i += 2) {
    if (list[i] == attribute) {
      list[i + 1] = value;
      return list;
    }
  }
  // The list must end in its (0, 0) pair, because the new pair goes in front of the last two
  // elements. Added after them it would never be read.
  list.insert(list.end() - 2, {attribute, value});
  return list;
}

// A format number has to carry both outputs and components, since it is the one value that passes
// from choosing a format to creating a pbuffer. Encoding and decoding must therefore be exact
// inverses over the 4 by 4 combinations.
TEST(PbufferPixelFormatTest, NumbersAreDistinctAndDecodeBack) {
  std::set<int> numbers;
  for (int outputs = 1; outputs <= 4; ++outputs) {
    for (int components = 1; components <= 4; ++components) {
      const int number = pbufferPixelFormat({outputs, components});
      EXPECT_NE(number, kestrel_platform::kWindowPixelFormat);
      // Zero is what ChoosePixelFormat returns on failure in Win32, so no real format may use it.
      EXPECT_GT(number, 0);
      numbers.insert(number);
      PbufferFormat decoded{};
      ASSERT_TRUE(decodePbufferPixelFormat(number, &decoded));
      EXPECT_EQ(decoded.outputs, outputs);
      EXPECT_EQ(decoded.components, components);
    }
  }
  EXPECT_EQ(numbers.size(), 16u);
  PbufferFormat unused{};
  // The set is ordered, so *rbegin() is the largest valid number and one more lies just past the
  // range. These four numbers must be rejected, the window's included, since it describes no
  // pbuffer.
  for (int number : {-1, 0, kestrel_platform::kWindowPixelFormat, *numbers.rbegin() + 1}) {
    EXPECT_FALSE(decodePbufferPixelFormat(number, &unused)) << number;
  }
}

TEST(ChoosePbufferFormatTest, FindsEveryCombinationTheBackEndAsksFor) {
  for (Vendor vendor : {Vendor::kATI, Vendor::kNVIDIA}) {
    for (int outputs = 1; outputs <= 4; ++outputs) {
      for (int components = 1; components <= 4; ++components) {
        SCOPED_TRACE(testing::Message() << platform_testing::vendorName(vendor) << " outputs "
                                        << outputs << " components " << components);
        const std::vector<int> list = pixelFormatAttributes(outputs, components, vendor);
        // Holds just the terminating pair, so the float list adds no request and the result rests
        // on the integer list.
        const float noFloats[] = {0.0f, 0.0f};
        PbufferFormat format{};
        ASSERT_EQ(choosePbufferFormat(list.data(), noFloats, &format), FormatChoice::kFound);
        EXPECT_EQ(format.outputs, outputs);
        EXPECT_EQ(format.components, components);
      }
    }
  }
}

// Every row changes a single pair of a list that is otherwise served, so kNone can be traced to
// that pair. These requests are well formed, which is why the answer is kNone and not kInvalid.
TEST(ChoosePbufferFormatTest, RequestsNoFormatServesFindNone) {
  const struct {
    const char* what;
    int attribute;
    int value;
  } kCases[] = {
      {"non-float RGBA", WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB},
      {"colour index", WGL_PIXEL_TYPE_ARB, WGL_TYPE_COLORINDEX_ARB},
      {"NVIDIA integer components", WGL_FLOAT_COMPONENTS_NV, 0},
      {"depth buffer", WGL_DEPTH_BITS_ARB, 24},
      {"stencil buffer", WGL_STENCIL_BITS_ARB, 8},
      {"double buffer", WGL_DOUBLE_BUFFER_ARB, 1},
      {"five outputs", WGL_AUX_BUFFERS_ARB, 4},
      {"negative auxiliary buffers", WGL_AUX_BUFFERS_ARB, -1},
      {"five components", WGL_COLOR_BITS_ARB, 160},
      {"64-bit red", WGL_RED_BITS_ARB, 64},
      {"64-bit alpha", WGL_ALPHA_BITS_ARB, 64},
      {"no acceleration", WGL_ACCELERATION_ARB, WGL_NO_ACCELERATION_ARB},
      {"generic acceleration", WGL_ACCELERATION_ARB, WGL_GENERIC_ACCELERATION_ARB},
      {"no OpenGL", WGL_SUPPORT_OPENGL_ARB, 0},
      {"not a pbuffer", WGL_DRAW_TO_PBUFFER_ARB, 0},
  };
  // An ATI list has no WGL_FLOAT_COMPONENTS_NV pair, so withPair adds that one and replaces the
  // others. The five-component row asks for 160 colour bits, which is 5 * 32.
  const std::vector<int> base = pixelFormatAttributes(2, 4, Vendor::kATI);
  for (const auto& c : kCases) {
    const std::vector<int> list = withPair(base, c.attribute, c.value);
    PbufferFormat format{};
    EXPECT_EQ(choosePbufferFormat(list.data(), nullptr, &format), FormatChoice::kNone) << c.what;
  }
  // Nothing asks for float components.
  const std::vector<int> noFloat = {WGL_DRAW_TO_PBUFFER_ARB, 1, WGL_RED_BITS_ARB, 32, 0, 0};
  PbufferFormat format{};
  EXPECT_EQ(choosePbufferFormat(noFloat.data(), nullptr, &format), FormatChoice::kNone);
  // A null list likewise counts as a request that names no float type, not as an invalid one.
  EXPECT_EQ(choosePbufferFormat(nullptr, nullptr, &format), FormatChoice::kNone);
}

TEST(ChoosePbufferFormatTest, ReadsComponentsFromTheColourBits) {
  // The first four rows are consistent lists. In the others the total and the channels disagree,
  // and the larger need wins: alpha alone gives 4 because it is the fourth channel, green alone
  // gives 2, and 96 bits with just red give 96 / 32 = 3. With nothing set the answer is 1.
  const struct {
    int colorBits, red, green, blue, alpha;
    int components;
  } kCases[] = {
      {32, 32, 0, 0, 0, 1}, {64, 32, 32, 0, 0, 2}, {96, 32, 32, 32, 0, 3}, {128, 32, 32, 32, 32, 4},
      {0, 0, 0, 0, 0, 1},   {0, 0, 0, 0, 16, 4},   {96, 32, 0, 0, 0, 3},   {0, 0, 32, 0, 0, 2},
  };
  for (const auto& c : kCases) {
    const std::vector<int> list = {
        WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_FLOAT_ATI,  //
        WGL_COLOR_BITS_ARB, c.colorBits,              //
        WGL_RED_BITS_ARB,   c.red,                    //
        WGL_GREEN_BITS_ARB, c.green,                  //
        WGL_BLUE_BITS_ARB,  c.blue,                   //
        WGL_ALPHA_BITS_ARB, c.alpha,                  //
        0,                  0};
    PbufferFormat format{};
    ASSERT_EQ(choosePbufferFormat(list.data(), nullptr, &format), FormatChoice::kFound);
    EXPECT_EQ(format.components, c.components) << "colour bits " << c.colorBits;
    // The list has no auxiliary buffer pair, which means no extra outputs beyond the first.
    EXPECT_EQ(format.outputs, 1);
  }
}

// The float list can tighten or change what the integer list asks. The integer list has depth 0
// and no auxiliary buffers; 16 depth bits given as a float turn the match into none, and 2
// auxiliary buffers give 2 + 1 = 3 outputs.
TEST(ChoosePbufferFormatTest, ReadsTheFloatListAsTheSameAttributes) {
  const std::vector<int> list = pixelFormatAttributes(1, 1, Vendor::kATI);
  const float depth[] = {static_cast<float>(WGL_DEPTH_BITS_ARB), 16.0f, 0.0f, 0.0f};
  const float aux[] = {static_cast<float>(WGL_AUX_BUFFERS_ARB), 2.0f, 0.0f, 0.0f};
  PbufferFormat format{};
  EXPECT_EQ(choosePbufferFormat(list.data(), depth, &format), FormatChoice::kNone);
  ASSERT_EQ(choosePbufferFormat(list.data(), aux, &format), FormatChoice::kFound);
  EXPECT_EQ(format.outputs, 3);
}

// kInvalid differs from kNone in what the caller sees: wglChoosePixelFormatARB returns FALSE for
// an invalid list, but TRUE with a count of 0 when nothing matches.
TEST(ChoosePbufferFormatTest, UnknownAttributesMakeTheListInvalid) {
  const int kDrawToWindow = 0x2001;
  const std::vector<int> unknown =
      withPair(pixelFormatAttributes(1, 4, Vendor::kATI), kDrawToWindow, 1);
  // Float values stand for integers, so 0.5 has no meaning here. 1e30 is whole but far beyond int,
  // and converting it would be undefined in C++, so the range must be checked before the
  // conversion.
  const float fractional[] = {static_cast<float>(WGL_DEPTH_BITS_ARB), 0.5f, 0.0f, 0.0f};
  const float huge[] = {static_cast<float>(WGL_DEPTH_BITS_ARB), 1e30f, 0.0f, 0.0f};
  const std::vector<int> valid = pixelFormatAttributes(1, 4, Vendor::kATI);
  PbufferFormat format{};
  EXPECT_EQ(choosePbufferFormat(unknown.data(), nullptr, &format), FormatChoice::kInvalid);
  EXPECT_EQ(choosePbufferFormat(valid.data(), fractional, &format), FormatChoice::kInvalid);
  EXPECT_EQ(choosePbufferFormat(valid.data(), huge, &format), FormatChoice::kInvalid);
}

}  // namespace
