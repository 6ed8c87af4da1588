// Textures and stream transfers of the OpenGL back end: the vendor tables
// and packing as pure logic (the NVIDIA tables too, which this machine's
// driver cannot hold), and on the real driver a large stream on the direct
// paths and the context's own guards on transfers and formats. (Streams of
// every element type and shape, whole and through domain views, run for
// every GPU back end in the conformance tests.)
#include "runtime/gpu/ogl/ogltexture.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/gpuruntime.h"
#include "runtime/gpu/gpustream.h"
#include "runtime/gpu/ogl/nvcontext.h"
#include "runtime/gpu/ogl/oglfunc.h"
#include "tests/gpu/ogl/ogltesting.h"
#include "tests/support/streams.h"
#include "tests/support/testing.h"

namespace {

using testing_support::pattern;
using testing_support::sameBits;
using testing_support::StreamPtr;
using vireo::TexelPacking;
using vireo::TextureFormat;

// ---------------------------------------------------------------------------
// Vendor tables and packing

TEST(OGLTextureTables, ChannelsAndFormatsByComponentCount) {
  struct Case {
    TextureFormat format;
    unsigned atiChannels, nvChannels;
    GLenum atiPixelFormat, nvPixelFormat;
  };
  const Case cases[] = {
      {vireo::Float1, 1, 1, GL_RED, GL_RED},
      {vireo::Float2, 4, 4, GL_RGBA, GL_RGBA},
      {vireo::Float3, 3, 4, GL_RGB, GL_RGBA},
      {vireo::Float4, 4, 4, GL_RGBA, GL_RGBA},
  };
  for (const Case& c : cases) {
    const TexelPacking ati = vireo::texelPacking(c.format, vireo::kATITextureTables);
    const TexelPacking nv = vireo::texelPacking(c.format, vireo::kNVTextureTables);
    EXPECT_EQ(ati.componentCount, c.format + 1u);
    EXPECT_EQ(nv.componentCount, c.format + 1u);
    EXPECT_EQ(ati.channelCount, c.atiChannels);
    EXPECT_EQ(nv.channelCount, c.nvChannels);
    EXPECT_EQ(vireo::kATITextureTables.pixelFormat[c.format], c.atiPixelFormat);
    EXPECT_EQ(vireo::kNVTextureTables.pixelFormat[c.format], c.nvPixelFormat);
  }
  EXPECT_EQ(vireo::kATITextureTables.internalFormat[0], GL_LUMINANCE_FLOAT32_ATI);
  EXPECT_EQ(vireo::kATITextureTables.internalFormat[2], GL_RGB_FLOAT32_ATI);
  EXPECT_EQ(vireo::kNVTextureTables.internalFormat[0], GL_FLOAT_R32_NV);
  EXPECT_EQ(vireo::kNVTextureTables.internalFormat[2], GL_FLOAT_RGBA32_NV);
  EXPECT_FATAL(vireo::texelPacking(TextureFormat(4), vireo::kNVTextureTables), "ogltexture",
               "Unkown Texture Format");
}

// With GL_ARB_texture_rg only one-component fields change: to a one-channel
// red float texture, packed as before.
TEST(OGLTextureTables, RedTablesWhereTheDriverHasTextureRG) {
  struct Case {
    bool textureRG;
    GLint oneComponentFormat;
  };
  for (const Case c : {Case{true, GL_R32F}, Case{false, GL_LUMINANCE_FLOAT32_ATI}}) {
    const vireo::VendorTextureTables& t = vireo::atiTextureTables(c.textureRG);
    EXPECT_EQ(t.internalFormat[0], c.oneComponentFormat);
    const GLint others[3] = {GL_RGBA_FLOAT32_ATI, GL_RGB_FLOAT32_ATI, GL_RGBA_FLOAT32_ATI};
    const GLenum pixelFormats[4] = {GL_RED, GL_RGBA, GL_RGB, GL_RGBA};
    const unsigned channels[4] = {1, 4, 3, 4};
    for (unsigned f = 0; f < 4; ++f) {
      if (f > 0) {
        EXPECT_EQ(t.internalFormat[f], others[f - 1]) << f;
      }
      EXPECT_EQ(t.pixelFormat[f], pixelFormats[f]) << f;
      EXPECT_EQ(t.channels[f], channels[f]) << f;
    }
  }
}

TEST(OGLTexturePacking, DirectOnlyWhenTheHostDataIsTheTexelImage) {
  const auto ati = [](TextureFormat f) { return vireo::texelPacking(f, vireo::kATITextureTables); };
  const auto nv = [](TextureFormat f) { return vireo::texelPacking(f, vireo::kNVTextureTables); };
  struct Case {
    TexelPacking packing;
    unsigned stride, width, height, count;
    bool direct;
  };
  const Case cases[] = {
      {ati(vireo::Float4), 16, 512, 512, 262144, true},
      {nv(vireo::Float4), 16, 512, 512, 262144, true},
      {ati(vireo::Float4), 16, 512, 512, 262143, false},
      {ati(vireo::Float4), 20, 4, 4, 16, false},  // another field follows
      {ati(vireo::Float1), 4, 10, 1, 10, true},
      {nv(vireo::Float1), 4, 10, 1, 10, true},
      {ati(vireo::Float3), 12, 8, 8, 64, true},
      {nv(vireo::Float3), 12, 8, 8, 64, false},
      // Spare channels are never moved directly, whatever the stride: a
      // float3 then a float, or two float2 fields, are 16 bytes apart.
      {nv(vireo::Float3), 16, 8, 8, 64, false},
      {ati(vireo::Float2), 8, 8, 8, 64, false},
      {ati(vireo::Float2), 16, 8, 8, 64, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vireo::isTexelImage(c.packing, c.stride, c.width, c.height, c.count), c.direct)
        << c.packing.componentCount << "/" << c.packing.channelCount << " stride " << c.stride
        << " count " << c.count;
  }
}

TEST(OGLTexturePacking, PackAndUnpack) {
  // float2 on ATI: x, y in the first two of four channels.
  const TexelPacking float2 = vireo::texelPacking(vireo::Float2, vireo::kATITextureTables);
  const std::vector<float> pairs = {1, 2, 3, 4, 5, 6};
  std::vector<float> texels(12, -1);
  vireo::packElements(float2, pairs.data(), 8, 3, texels.data());
  EXPECT_EQ(texels, std::vector<float>({1, 2, -1, -1, 3, 4, -1, -1, 5, 6, -1, -1}));
  std::vector<float> back(6);
  vireo::unpackElements(float2, texels.data(), 8, 3, back.data());
  EXPECT_EQ(back, pairs);

  // float3 on NVIDIA, from the second field of 20-byte elements (a float,
  // then the float3, then a float).
  const TexelPacking float3 = vireo::texelPacking(vireo::Float3, vireo::kNVTextureTables);
  const std::vector<float> elements = {0, 1, 2, 3, 9, 0, 4, 5, 6, 9};
  std::vector<float> nvTexels(8, -1);
  vireo::packElements(float3, elements.data() + 1, 20, 2, nvTexels.data());
  EXPECT_EQ(nvTexels, std::vector<float>({1, 2, 3, -1, 4, 5, 6, -1}));
  std::vector<float> host(10, 7);
  vireo::unpackElements(float3, nvTexels.data(), 20, 2, host.data() + 1);
  EXPECT_EQ(host, std::vector<float>({7, 1, 2, 3, 7, 7, 4, 5, 6, 7}));

  const TexelPacking broken = {5, 4};
  EXPECT_FATAL(vireo::packElements(broken, pairs.data(), 8, 1, texels.data()), "ogltexture",
               "Unkown Texture Format");
  EXPECT_FATAL(vireo::unpackElements(broken, texels.data(), 8, 1, back.data()), "ogltexture",
               "Unknown Texture Format");
}

// ---------------------------------------------------------------------------
// Streams on the driver

class OGLStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime.initialize(vireo::ATIContext::create())); }
  void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }

  StreamPtr stream(const std::vector<int>& types, const std::vector<unsigned>& extents) {
    return StreamPtr(runtime.newStream(static_cast<unsigned>(types.size()), types.data(),
                                       static_cast<unsigned>(extents.size()), extents.data()));
  }

  vireo::GPURuntime runtime;
};

TEST_F(OGLStreamTest, LargeFloat4StreamTakesTheDirectPaths) {
  StreamPtr s = stream({4}, {512, 512});
  const std::vector<float> data = pattern(512 * 512 * 4, 3);
  s->writeFromHost(data.data());
  std::vector<float> back(data.size(), 0);
  s->readToHost(back.data());
  EXPECT_TRUE(sameBits(back, data));
}

// The stream core refuses views beyond the extents before they get here; the
// context refuses them too, as its repacking buffers are sized by them.
TEST_F(OGLStreamTest, TransfersOutsideTheStreamAreRefused) {
  vireo::GPUContext* context = runtime.getContext();
  vireo::TextureHandle t = context->makeTexture(10, 1, vireo::Float2);
  std::vector<float> data(64, 1);
  const unsigned extents[2] = {1, 10};
  struct Case {
    const char* name;
    int min[2], max[2];
    unsigned count;
    bool translated;
  };
  const Case cases[] = {
      {"past the extents", {0, 8}, {1, 12}, 4, false},
      {"before the start", {0, -1}, {1, 3}, 4, false},
      {"count larger than the domain", {0, 0}, {1, 4}, 5, false},
      {"count smaller than the domain", {0, 0}, {1, 4}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR_DEATH(
        context->writeTexels(t, data.data(), 8, c.count, 2, c.min, c.max, extents, c.translated),
        "oglstream", "Transfer domain outside the stream");
    EXPECT_ERROR_DEATH(
        context->readTexels(t, data.data(), 8, c.count, 2, c.min, c.max, extents, c.translated),
        "oglstream", "Transfer domain outside the stream");
  }
  // An empty domain moves nothing.
  const int min[2] = {0, 3};
  const int max[2] = {1, 3};
  context->writeTexels(t, nullptr, 8, 0, 2, min, max, extents, true);
  context->readTexels(t, nullptr, 8, 0, 2, min, max, extents, false);
  context->destroyTexture(t);
}

// The driver here (Mesa) lists GL_ARB_texture_rg: the context's float
// textures are GL_R32F, its float2 textures keep GL_RGBA_FLOAT32_ATI, and a
// float stream still moves its values bit for bit, special values included.
TEST_F(OGLStreamTest, OneComponentFieldsAreRedTexturesWithTextureRG) {
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  ASSERT_NE(extensions, nullptr);
  const bool textureRG = vireo::isExtensionSupported(extensions, "GL_ARB_texture_rg");
  struct Case {
    TextureFormat format;
    GLint expected;
  };
  const Case cases[] = {
      {vireo::Float1, textureRG ? GL_R32F : GL_LUMINANCE_FLOAT32_ATI},
      {vireo::Float2, GL_RGBA_FLOAT32_ATI},
      {vireo::Float4, GL_RGBA_FLOAT32_ATI},
  };
  vireo::GPUContext* context = runtime.getContext();
  for (const Case& c : cases) {
    vireo::TextureHandle t = context->makeTexture(8, 4, c.format);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, vireo::toOGLTexture(t)->textureName);
    GLint internalFormat = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_INTERNAL_FORMAT,
                             &internalFormat);
    EXPECT_EQ(internalFormat, c.expected) << "format " << c.format;
    context->destroyTexture(t);
  }

  StreamPtr s = stream({1}, {3, 7});
  std::vector<float> data = pattern(21, 11);
  data[0] = -0.0f;
  data[1] = std::numeric_limits<float>::denorm_min();
  data[2] = std::numeric_limits<float>::max();
  data[3] = -std::numeric_limits<float>::infinity();
  s->writeFromHost(data.data());
  std::vector<float> back(data.size(), 5);
  s->readToHost(back.data());
  EXPECT_TRUE(sameBits(back, data));
}

TEST_F(OGLStreamTest, TextureFormatsOutsideTheTables) {
  vireo::GPUContext* context = runtime.getContext();
  EXPECT_FATAL(context->makeTexture(4, 4, TextureFormat(4)), "ogltexture", "Unkown Texture Format");
  // A 1 x 1 texture reads back through its centre.
  vireo::TextureHandle t = context->makeTexture(1, 1, vireo::Float2);
  const float in[2] = {-3.25f, 8.5f};
  float out[4] = {0, 0, 77, 77};
  const int min[1] = {0};
  const int max[1] = {1};
  const unsigned extents[1] = {1};
  context->writeTexels(t, in, 8, 1, 1, min, max, extents, false);
  context->readTexels(t, out, 16, 1, 1, min, max, extents, false);
  EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>({-3.25f, 8.5f, 77, 77}));
  context->destroyTexture(t);
}

}  // namespace
