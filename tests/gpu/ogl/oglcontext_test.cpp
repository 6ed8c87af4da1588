// The OpenGL context: coordinates, regions, target ranks and the choice of
// texture path as pure logic on contexts that were never initialised, and on
// the real driver (the ATI flavour, which this machine's driver offers), on
// both texture paths, the binding reports, drawing straight into the outputs
// or into the pbuffer with its copy-back, reads, the output preload, the
// state restore after a change of GL context, and the benchmark's copy
// kernel end to end.
#include "runtime/gpu/ogl/oglcontext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/descriptors.h"
#include "runtime/gpu/gpuruntime.h"
#include "runtime/gpu/ogl/nvcontext.h"
#include "runtime/gpu/ogl/oglfunc.h"
#include "tests/gpu/ogl/ogltesting.h"
#include "tests/support/logcapture.h"
#include "tests/support/testing.h"

namespace {

using vireo::ATIContext;
using vireo::float2;
using vireo::float4;
using vireo::GPUInterpolant;
using vireo::GPURegion;
using vireo::NVContext;
using vireo::OGLTexturePath;
using vireo::TextureHandle;

// The offset the iterator and domain interpolants are expected to add to a varying coordinate.
// Interpolation may round a value that should be 3 to just under 3, and its floor would then pick
// texel 2; the offset keeps it on the right side. Most expected values below are therefore written
// as "exact value + e".
constexpr float e = 0.00001f;

// ---------------------------------------------------------------------------
// Target ranks

class FP40NVContext : public NVContext {
 public:
  // Sets the capability flag directly instead of initialising, so the fp40 ranking can be checked
  // without a driver that has such programs.
  FP40NVContext() { supportsFp40 = true; }
};

// The expected columns are a plain NV context, an NV context with fp40 and an ATI context; -1
// marks a name the flavour does not take. Only fp40 depends on the capability flag: it ranks 4
// with it and -1 without, while fp30 stays at 3 either way. Names must match whole and in case, so
// "ARB", "arb " with its trailing blank and the empty name all give -1.
TEST(OGLContextRanks, ByFlavourExactNames) {
  NVContext nv;
  FP40NVContext nv40;
  ATIContext ati;
  struct Case {
    const char* target;
    int nv, nv40, ati;
  };
  const Case cases[] = {
      {"arb", 1, 1, 1},     {"fp30", 3, 3, -1},   {"fp40", -1, 4, -1}, {"ARB", -1, -1, -1},
      {"ps20", -1, -1, -1}, {"arb ", -1, -1, -1}, {"", -1, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nv.rankTargetName(c.target), c.nv) << c.target;
    EXPECT_EQ(nv40.rankTargetName(c.target), c.nv40) << c.target;
    EXPECT_EQ(ati.rankTargetName(c.target), c.ati) << c.target;
  }
}

// Pins what a context answers before initialize: an extent limit of 2048 (0 is accepted), one draw
// buffer and a unit texture scale. The copy vertex shader is a marker with the value 1, not an
// address, so it is compared as an integer and must not be dereferenced.
TEST(OGLContextDefaults, ExtentsOutputsAndHandles) {
  ATIContext context;
  EXPECT_TRUE(context.acceptsTextureExtent(0));
  EXPECT_TRUE(context.acceptsTextureExtent(2048));
  EXPECT_FALSE(context.acceptsTextureExtent(2049));
  EXPECT_EQ(context.maxOutputsPerPass(), 1u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(context.copyVertexShader()), 1u);
  EXPECT_EQ(context.nativeTextureObject(nullptr), nullptr);
  EXPECT_EQ(context.getMaximumDrawBuffers(), 1u);  // not initialised
  const float4 shape = context.getTextureShapeConstant(nullptr);
  EXPECT_EQ(std::vector<float>({shape.x, shape.y, shape.z, shape.w}),
            std::vector<float>({1, 1, 0, 0}));
  context.destroyTexture(nullptr);  // does nothing
}

// ---------------------------------------------------------------------------
// Coordinates and regions

std::vector<float> values(const float4& v) { return {v.x, v.y, v.z, v.w}; }

// The result is a scale of 1 in x and y and, in z and w, the domain's start moved to a texel
// centre. Dimension 0 is the row, so rank 2 swaps the order: min {3, 7} gives z = 7.5 for the
// column and w = 3.5 for the row. Rank 1 has only the column, 3.5, and leaves w at 0.
TEST(OGLContextCoordinates, GatherConstant) {
  ATIContext context;
  const int min[4] = {3, 7, 0, 0};
  const int max[4] = {9, 9, 1, 1};
  const unsigned extents[2] = {10, 10};
  EXPECT_EQ(values(context.getGatherConstant(1, min, max, extents)),
            std::vector<float>({1, 1, 3.5f, 0}));
  EXPECT_EQ(values(context.getGatherConstant(2, min, max, extents)),
            std::vector<float>({1, 1, 7.5f, 3.5f}));
}

// The value an interpolant takes at the centre of pixel (i, j) of a
// width x height viewport: vertex 0 sits at the viewport's origin corner,
// vertex 1 at twice its width, vertex 2 at twice its height.
float2 valueAtPixel(const GPUInterpolant& in, unsigned width, unsigned height, unsigned i,
                    unsigned j) {
  // The pixel centre as a fraction of the way to vertex 1. That vertex lies at twice the width,
  // hence the factor 2: pixel 0 of 8 gives 0.5 / 16 = 0.03125, and with vertices at -0.5 and 15.5
  // the value there is -0.5 + 16 * 0.03125 = 0.
  const float u = (static_cast<float>(i) + 0.5f) / (2.0f * static_cast<float>(width));
  const float v = (static_cast<float>(j) + 0.5f) / (2.0f * static_cast<float>(height));
  const float4& a = in.vertices[0];
  const float4& b = in.vertices[1];
  const float4& c = in.vertices[2];
  return float2(a.x + u * (b.x - a.x) + v * (c.x - a.x), a.y + u * (b.y - a.y) + v * (c.y - a.y));
}

// The step is (end - start) / count. Vertex 0 lies half a step before the start, because the first
// pixel centre is half a pixel inside the viewport, and vertex 1 lies twice the whole range
// further on. Here the step is 1, so vertex 0 is at -0.5 and vertex 1 at -0.5 + 16 = 15.5, both
// plus e.
TEST(OGLContextCoordinates, Iterator1DCentresReadStartPlusStep) {
  ATIContext context;
  GPUInterpolant out;
  const float4 start(0, 0, 0, 0);
  const float4 end(8, 0, 0, 0);
  context.getIteratorInterpolant1D(&start, &end, 8, &out);
  EXPECT_FLOAT_EQ(out.vertices[0].x, -0.5f + e);
  EXPECT_FLOAT_EQ(out.vertices[1].x, 15.5f + e);
  // Vertex 2 differs from vertex 0 only in height, along which a 1D iterator does not change.
  EXPECT_EQ(values(out.vertices[2]), values(out.vertices[0]));
  for (const float4& v : out.vertices) {
    EXPECT_EQ(v.y, e);  // a constant component only gains e
    EXPECT_EQ(v.w, e);
  }
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_NEAR(valueAtPixel(out, 8, 1, i, 0).x, static_cast<float>(i) + e, 1e-5f) << i;
  }

  // Every component runs the same way; one element gets the start as it is.
  const float4 s(1, 10, -2, 4);
  // With two elements the steps are 1, 10, 2 and -2. For w, which runs downwards from 4 to 0,
  // vertex 0 is 4 + 1 = 5 and vertex 1 is 5 - 8 = -3. The offset e is added whatever the
  // direction.
  const float4 t(3, 30, 2, 0);
  context.getIteratorInterpolant1D(&s, &t, 2, &out);
  EXPECT_EQ(values(out.vertices[0]), values(float4(0.5f + e, 5 + e, -3 + e, 5 + e)));
  EXPECT_EQ(values(out.vertices[1]), values(float4(4.5f + e, 45 + e, 5 + e, -3 + e)));
  // A single element has no step to interpolate, so the start comes back bit for bit, without e.
  context.getIteratorInterpolant1D(&s, &t, 1, &out);
  for (const float4& v : out.vertices) EXPECT_EQ(values(v), values(s));
}

// Each axis is treated by its own extent: an axis of one pixel keeps the start exactly, while a
// longer one gets the half step and e. The x range is 2 to 6 and the y range 3 to 11, so a mix-up
// of the two axes shows in the values.
TEST(OGLContextCoordinates, Iterator2DShapes) {
  ATIContext context;
  GPUInterpolant out;
  const float2 start(2, 3);
  const float2 end(6, 11);

  context.getIteratorInterpolant2D(&start, &end, 1, 1, &out);
  for (const float4& v : out.vertices) EXPECT_EQ(values(v), values(float4(2, 3, 0, 1)));

  // A column keeps x exactly; a row keeps y exactly.
  context.getIteratorInterpolant2D(&start, &end, 1, 4, &out);
  for (const float4& v : out.vertices) EXPECT_EQ(v.x, 2.0f);
  // Vertex 1 is displaced along the width only, so it must not change y. The four rows then read
  // 3, 5, 7 and 9, a step of (11 - 3) / 4 = 2.
  EXPECT_EQ(out.vertices[0].y, out.vertices[1].y);
  for (unsigned j = 0; j < 4; ++j)
    EXPECT_NEAR(valueAtPixel(out, 1, 4, 0, j).y, 3 + 2.0f * j + e, 1e-5f) << j;

  context.getIteratorInterpolant2D(&start, &end, 4, 1, &out);
  for (const float4& v : out.vertices) EXPECT_EQ(v.y, 3.0f);
  // The mirrored rule for a row: vertex 2 is displaced along the height only and leaves x alone.
  EXPECT_EQ(out.vertices[0].x, out.vertices[2].x);
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_NEAR(valueAtPixel(out, 4, 1, i, 0).x, 2 + 1.0f * i + e, 1e-5f) << i;

  // With both axes longer than one pixel, the steps are 4 / 4 = 1 in x and 8 / 2 = 4 in y, so the
  // rows read 3 and 7.
  context.getIteratorInterpolant2D(&start, &end, 4, 2, &out);
  for (const float4& v : out.vertices) {
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.w, 1.0f);
  }
  for (unsigned j = 0; j < 2; ++j) {
    for (unsigned i = 0; i < 4; ++i) {
      const float2 v = valueAtPixel(out, 4, 2, i, j);
      EXPECT_NEAR(v.x, 2 + 1.0f * i + e, 1e-5f);
      EXPECT_NEAR(v.y, 3 + 4.0f * j + e, 1e-5f);
    }
  }
}

// A domain is given as half-open ranges, row first, while an interpolant is x first. The test
// checks that output pixel (i, j) lands in texel (firstX + i, firstY + j), with firstX taken from
// the last dimension's minimum.
TEST(OGLContextCoordinates, DomainInterpolantReadsTheDomainsTexels) {
  ATIContext context;
  GPUInterpolant out;
  const int min1[4] = {3, 0, 0, 0};
  const int max1[4] = {7, 1, 1, 1};
  context.domainInterpolant(nullptr, 1, min1, max1, 4, 1, &out);
  // Domain coordinates carry a further 0.005 on the start, on top of e. For the range 3 to 7 over
  // four pixels, vertex 0 is 3.005 - 0.5 + e, so pixel 0 reads about 3.005, inside texel 3. The
  // unused y of a rank 1 domain is 0.005 at all three vertices, inside row 0.
  for (const float4& v : out.vertices) EXPECT_EQ(v.y, 0.005f);
  EXPECT_FLOAT_EQ(out.vertices[0].x, 3.005f - 0.5f + e);

  struct Case {
    unsigned rank;
    int min[2], max[2];
    unsigned outWidth, outHeight;
    unsigned firstX, firstY;  // the texel output pixel (0, 0) reads
  };
  const Case cases[] = {
      {1, {3, 0}, {7, 1}, 4, 1, 3, 0},         {1, {0, 0}, {1, 1}, 1, 1, 0, 0},
      {2, {2, 5}, {6, 13}, 8, 4, 5, 2},  // rows 2..5, columns 5..12
      {2, {4, 1}, {5, 9}, 8, 1, 1, 4},   // one row
      {2, {1, 6}, {9, 7}, 1, 8, 6, 1},   // one column
      {2, {0, 0}, {512, 512}, 512, 512, 0, 0},
  };
  for (const Case& c : cases) {
    context.domainInterpolant(nullptr, c.rank, c.min, c.max, c.outWidth, c.outHeight, &out);
    for (unsigned j = 0; j < c.outHeight; ++j) {
      for (unsigned i = 0; i < c.outWidth; ++i) {
        const float2 v = valueAtPixel(out, c.outWidth, c.outHeight, i, j);
        // The floor is the texel a rectangle texture lookup picks, so what matters is the cell and
        // not the exact coordinate. ASSERT rather than EXPECT stops at the first miss; the largest
        // case alone has 512 * 512 pixels.
        ASSERT_EQ(std::floor(v.x), c.firstX + i) << c.rank << " " << i << "," << j;
        ASSERT_EQ(std::floor(v.y), c.firstY + j) << c.rank << " " << i << "," << j;
      }
    }
  }

  // The rectangle form reads texels x0..x1 and y0..y1 the same way.
  context.rectInterpolant(nullptr, 4, 2, 10, 14, 3, 5, &out);
  // The arguments are width, height, then x0, x1, y0, y1 with exclusive ends: 10 to 14 covers
  // texels 10 to 13, and 3 to 5 covers rows 3 and 4.
  for (unsigned j = 0; j < 2; ++j) {
    for (unsigned i = 0; i < 4; ++i) {
      const float2 v = valueAtPixel(out, 4, 2, i, j);
      EXPECT_EQ(std::floor(v.x), 10 + i);
      EXPECT_EQ(std::floor(v.y), 3 + j);
    }
  }
}

TEST(OGLContextCoordinates, OutputRegions) {
  ATIContext context;
  GPURegion region;
  // Lists both minima before both maxima, unlike rectOutputRegion, which takes x0, x1, y0, y1. The
  // call with 1, 4, 2, 6 below therefore reads back as 1, 2, 4, 6.
  auto rect = [&region] {
    return std::vector<unsigned>({region.minX, region.minY, region.maxX, region.maxY});
  };
  // The vertices do not depend on the rectangle, which travels in the min and max fields. The long
  // edge from (3, -1) to (-1, 3) passes through (1, 1), so the triangle covers the whole -1 to 1
  // square. Its legs are 4 long, twice the viewport, which is the layout valueAtPixel assumes.
  auto expectCoveringTriangle = [&region] {
    EXPECT_EQ(
        std::vector<float>({region.vertices[0].x, region.vertices[0].y, region.vertices[1].x,
                            region.vertices[1].y, region.vertices[2].x, region.vertices[2].y}),
        std::vector<float>({-1, -1, 3, -1, -1, 3}));
  };
  const int min[2] = {3, 5};
  const int max[2] = {7, 9};
  // Rank 1 uses the first range only, as columns 3 to 7 of row 0; the 5 to 9 in the second entry
  // is ignored. With rank 2 the same arrays mean rows 3 to 7 and columns 5 to 9, so x comes from
  // the second entry.
  context.domainOutputRegion(nullptr, 1, min, max, &region);
  EXPECT_EQ(rect(), std::vector<unsigned>({3, 0, 7, 1}));
  expectCoveringTriangle();
  context.domainOutputRegion(nullptr, 2, min, max, &region);
  EXPECT_EQ(rect(), std::vector<unsigned>({5, 3, 9, 7}));
  expectCoveringTriangle();
  context.rectOutputRegion(nullptr, 1, 4, 2, 6, &region);
  EXPECT_EQ(rect(), std::vector<unsigned>({1, 2, 4, 6}));
  expectCoveringTriangle();
}

// ---------------------------------------------------------------------------
// On the driver

// An ATI context made and released per test: the back end keeps the GL
// context it made current, so two must not be in use at once.
// ---------------------------------------------------------------------------
// Texture path

TEST(OGLTexturePath, DirectWhereFramebufferObjectsAreAndThePbufferIsNotForced) {
  struct Case {
    bool framebufferObjects, forced;
    OGLTexturePath expected;
  };
  for (const Case c : {Case{true, false, OGLTexturePath::Direct},
                       Case{true, true, OGLTexturePath::Pbuffer},
                       Case{false, false, OGLTexturePath::Pbuffer},
                       Case{false, true, OGLTexturePath::Pbuffer}}) {
    EXPECT_EQ(vireo::chooseTexturePath(c.framebufferObjects, c.forced), c.expected)
        << c.framebufferObjects << c.forced;
  }
}

// Sets VXR_OGL_PBUFFER for the path while it lives (the context reads it
// once, when initialised), then puts back what was there.
class PathSwitch {
 public:
  explicit PathSwitch(OGLTexturePath path) {
    if (const char* value = std::getenv(kName)) saved_ = value;
    if (path == OGLTexturePath::Pbuffer) {
      setenv(kName, "1", 1);
    } else {
      unsetenv(kName);
    }
  }
  ~PathSwitch() {
    if (saved_.empty()) {
      unsetenv(kName);
    } else {
      setenv(kName, saved_.c_str(), 1);
    }
  }
  PathSwitch(const PathSwitch&) = delete;
  PathSwitch& operator=(const PathSwitch&) = delete;

 private:
  static constexpr char kName[] = "VXR_OGL_PBUFFER";
  std::string saved_;
};

std::string pathName(const ::testing::TestParamInfo<OGLTexturePath>& info) {
  return info.param == OGLTexturePath::Direct ? "Direct" : "Pbuffer";
}

// An ATI context on the path of the test's parameter.
class ATIContextTest : public ::testing::TestWithParam<OGLTexturePath> {
 protected:
  void SetUp() override {
    PathSwitch path(GetParam());
    context.reset(ATIContext::create());
    ASSERT_EQ(context->texturePath(), GetParam());
  }
  void TearDown() override {
    for (TextureHandle t : textures_) context->destroyTexture(t);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // The fixture owns the texture and destroys it in TearDown. A test that wants it gone earlier
  // must go through release, or it would be destroyed twice.
  TextureHandle texture(unsigned width, unsigned height, vireo::TextureFormat format) {
    textures_.push_back(context->makeTexture(width, height, format));
    return textures_.back();
  }
  // The handle must come from texture() and not have been released before, since the result of the
  // search is erased without a check.
  void release(TextureHandle t) {
    textures_.erase(std::find(textures_.begin(), textures_.end(), t));
    context->destroyTexture(t);
  }
  // Writes `texels` (width x height x components floats) into the texture.
  void fill(TextureHandle t, unsigned width, unsigned height, unsigned components,
            const std::vector<float>& texels) {
    // Ranges and extents are row first, so height precedes width, while the texture itself was
    // made with width first. The element size is passed in bytes, four for each float, and the
    // component count has to match the texture's format.
    const int min[2] = {0, 0};
    const int max[2] = {static_cast<int>(height), static_cast<int>(width)};
    const unsigned extents[2] = {height, width};
    context->writeTexels(t, texels.data(), components * 4, width * height, 2, min, max, extents,
                         false);
  }
  std::vector<float> contents(TextureHandle t, unsigned width, unsigned height,
                              unsigned components) {
    // Reads the whole texture back, row after row, so texel (x, y) component c is at (y * width +
    // x) * components + c.
    std::vector<float> texels(width * height * components);
    const int min[2] = {0, 0};
    const int max[2] = {static_cast<int>(height), static_cast<int>(width)};
    const unsigned extents[2] = {height, width};
    context->readTexels(t, texels.data(), components * 4, width * height, 2, min, max, extents,
                        false);
    return texels;
  }
  vireo::PixelShaderHandle program(const char* text) { return context->compilePixelShader(text); }

  std::unique_ptr<ATIContext> context;

 private:
  // Textures still to be destroyed; release takes its handle out so that TearDown does not see it
  // again.
  std::vector<TextureHandle> textures_;
};

TEST_P(ATIContextTest, LimitsFromTheDriver) {
  GLint units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS_ARB, &units);
  EXPECT_EQ(context->usableUnits(), std::min(static_cast<unsigned>(units) - 1, 32u));
  // The driver offers GL_ATI_draw_buffers with at least four buffers.
  EXPECT_EQ(context->getMaximumDrawBuffers(), 4u);
  EXPECT_EQ(context->pbufferWindow()->pbufferWidth(), 16u);
  EXPECT_EQ(context->pbufferWindow()->pbufferOutputs(), 1u);
  // Texture extents up to the driver's limits, at most 4096 (the pbuffer's).
  GLint limits[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits[0]);
  glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE_ARB, &limits[1]);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, &limits[2]);
  const unsigned limit =
      std::min<unsigned>({4096u, static_cast<unsigned>(limits[0]), static_cast<unsigned>(limits[1]),
                          static_cast<unsigned>(limits[2]), static_cast<unsigned>(limits[3])});
  EXPECT_TRUE(context->acceptsTextureExtent(limit));
  EXPECT_FALSE(context->acceptsTextureExtent(limit + 1));
  EXPECT_GE(limit, 2048u);
}

// A context that draws one output per pass, as on a driver with fewer than
// four draw buffers.
class OneBufferATIContext : public ATIContext {
 public:
  explicit OneBufferATIContext(OGLTexturePath path) {
    PathSwitch chosen(path);
    initialize(vireo::atiPixelFormatAttribs().data(), nullptr, nullptr);
    maxDrawBuffers = 1;
  }
};

TEST_P(ATIContextTest, BindingReports) {
  const TextureHandle t = texture(4, 4, vireo::Float4);
  const unsigned units = context->usableUnits();
  context->setPassSampler(units - 1, t);  // the last usable unit is fine
  EXPECT_FATAL(context->setPassSampler(0, nullptr), "oglkernel", "Null Texture");
  EXPECT_FATAL(context->setPassSampler(units, t), "oglkernel", "Too many bound textures");
  EXPECT_FATAL(context->setPassTarget(0, nullptr), "oglkernel", "Null Texture");
  context->setPassTarget(3, t);
  EXPECT_FATAL(context->setPassTarget(4, t), "oglkernel",
               "Backend does not support more than four shader output.");
  EXPECT_FATAL(
      {
        OneBufferATIContext one(GetParam());
        one.setPassTarget(1, t);
      },
      "oglkernel", "Backend does not support more than four shader output.");
  context->clearPassTarget(3);
  EXPECT_FATAL(context->clearPassTarget(4), "oglkernel",
               "Backend does not support more than four shader outputs.");
  EXPECT_FATAL(context->setPassPixelShader(nullptr), "oglkernel", "Null pixel shader");
}

TEST_P(ATIContextTest, DrawWithoutOutputZeroIsRefused) {
  const TextureHandle t = texture(4, 4, vireo::Float4);
  context->setPassPixelShader(context->copyPixelShader());
  GPURegion region;
  context->rectOutputRegion(t, 0, 4, 0, 4, &region);
  context->setPassTarget(1, t);
  EXPECT_ERROR_DEATH(context->drawCoveringTriangle(&region, nullptr, 0), "oglcontext",
                     "Draw without a render target 0");
}

// Draws a copy of `source` (texel rectangle x0..x1, y0..y1) into the same
// rectangle of `target` with the copy program.
void drawCopy(vireo::OGLContext& context, TextureHandle source, TextureHandle target, unsigned x0,
              unsigned x1, unsigned y0, unsigned y1) {
  // Coordinates and region are built from the same rectangle, so each pixel reads the texel at its
  // own position. The target has to be set again for every draw, because drawing unbinds the
  // outputs.
  context.setPassPixelShader(context.copyPixelShader());
  context.setPassSampler(0, source);
  context.setPassTarget(0, target);
  GPUInterpolant coordinates;
  context.rectInterpolant(source, x1 - x0, y1 - y0, x0, x1, y0, y1, &coordinates);
  GPURegion region;
  context.rectOutputRegion(target, x0, x1, y0, y1, &region);
  context.drawCoveringTriangle(&region, &coordinates, 1);
}

// Each value is computed from its index, not by repeated addition. The starts and steps used in
// these tests are exact in binary, so results can be compared with plain equality.
std::vector<float> ramp(std::size_t n, float from, float step) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + step * static_cast<float>(i);
  return v;
}

TEST_P(ATIContextTest, DrawWritesExactlyTheRegionsRectangle) {
  const TextureHandle source = texture(8, 4, vireo::Float4);
  const TextureHandle target = texture(8, 4, vireo::Float4);
  const std::vector<float> in = ramp(8 * 4 * 4, 0.25f, 1.5f);
  const std::vector<float> before = ramp(8 * 4 * 4, -1000, -1);
  fill(source, 8, 4, 4, in);
  fill(target, 8, 4, 4, before);

  drawCopy(*context, source, target, 2, 6, 1, 3);
  const std::vector<float> out = contents(target, 8, 4, 4);
  for (unsigned y = 0; y < 4; ++y) {
    for (unsigned x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 1 && y < 3;
      for (unsigned c = 0; c < 4; ++c) {
        const std::size_t k = (y * 8 + x) * 4 + c;
        ASSERT_EQ(out[k], inside ? in[k] : before[k]) << x << "," << y << "," << c;
      }
    }
  }

  // The outputs are unbound after the draw.
  GPURegion region;
  context->rectOutputRegion(target, 0, 8, 0, 4, &region);
  EXPECT_ERROR_DEATH(context->drawCoveringTriangle(&region, nullptr, 0), "oglcontext",
                     "Draw without a render target 0");
}

TEST_P(ATIContextTest, DrawLogsEachVertex) {
  const TextureHandle target = texture(4, 2, vireo::Float1);
  context->setPassPixelShader(context->copyPixelShader());
  context->setPassSampler(0, target);
  context->setPassTarget(0, target);
  GPUInterpolant coordinates[2];
  context->rectInterpolant(target, 4, 2, 0, 4, 0, 2, &coordinates[0]);
  const float2 start(1, 2);
  const float2 end(1, 2);
  context->getIteratorInterpolant2D(&start, &end, 1, 1, &coordinates[1]);
  GPURegion region;
  context->rectOutputRegion(target, 0, 4, 0, 2, &region);

  std::string logged;
  {
    testing_support::LogCapture log(1);
    context->drawCoveringTriangle(&region, coordinates, 2);
    logged = log.text();
  }

  std::ostringstream expected;
  for (int j = 0; j < 3; ++j) {
    expected << "GPU - vertex " << j << "\n";
    expected << "GPU - tex0 : " << coordinates[0].vertices[j].x << ", "
             << coordinates[0].vertices[j].y << "\n";
    expected << "GPU - tex1 : 1, 2\n";
    expected << "GPU - pos : " << region.vertices[j].x << ", " << region.vertices[j].y << "\n";
  }
  EXPECT_EQ(logged, expected.str());
}

// Writes 42 where texture-coordinate set 0 has x below 2.5 and leaves every
// other pixel unwritten.
constexpr char kKillRightProgram[] =
    "!!ARBfp1.0\n"
    "TEMP t;\n"
    "SUB t, {2.5, 2.5, 2.5, 2.5}, fragment.texcoord[0].x;\n"
    "KIL t;\n"
    "MOV result.color, {42, 42, 42, 42};\n"
    "END\n";
// Writes every pixel it covers, which gives the pbuffer a known content before the killing program
// runs.
constexpr char kFillProgram[] =
    "!!ARBfp1.0\n"
    "MOV result.color, {99, 99, 99, 99};\n"
    "END\n";

TEST_P(ATIContextTest, OutputPreloadOnlyWithBothModes) {
  const vireo::PixelShaderHandle kill = program(kKillRightProgram);
  const vireo::PixelShaderHandle fillAll = program(kFillProgram);
  const TextureHandle target = texture(8, 1, vireo::Float1);
  const TextureHandle scratch = texture(8, 1, vireo::Float1);
  GPURegion region;
  context->rectOutputRegion(target, 0, 8, 0, 1, &region);
  GPUInterpolant coordinates;
  context->rectInterpolant(target, 8, 1, 0, 8, 0, 1, &coordinates);

  struct Case {
    bool subdomain, translating;
  };
  for (const Case c :
       {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.subdomain) + " " + std::to_string(c.translating));
    fill(target, 8, 1, 1, ramp(8, 0, 1));
    // Leaves 99 in the pbuffer.
    context->noteSubdomainOutput(false);
    context->noteTranslatingTechnique(false);
    context->setPassPixelShader(fillAll);
    context->setPassTarget(0, scratch);
    context->drawCoveringTriangle(&region, &coordinates, 1);

    context->noteSubdomainOutput(c.subdomain);
    context->noteTranslatingTechnique(c.translating);
    context->setPassPixelShader(kill);
    context->setPassTarget(0, target);
    context->drawCoveringTriangle(&region, &coordinates, 1);
    // Unwritten pixels keep the output's texels where the pass draws into
    // the output itself, and through the pbuffer only with the preload;
    // otherwise they carry what the pbuffer held.
    const bool preload = GetParam() == OGLTexturePath::Direct || (c.subdomain && c.translating);
    const std::vector<float> out = contents(target, 8, 1, 1);
    for (unsigned i = 0; i < 8; ++i) {
      EXPECT_EQ(out[i], i < 3 ? 42.0f : preload ? static_cast<float>(i) : 99.0f) << i;
    }
  }
}

// Two outputs: output 0 = texture 1 + constant 0, output 1 = constant 0.
constexpr char kTwoOutputProgram[] =
    "!!ARBfp1.0\n"
    "OPTION ATI_draw_buffers;\n"
    "PARAM c = program.local[0];\n"
    "TEMP t;\n"
    "TEX t, fragment.texcoord[0], texture[1], RECT;\n"
    "ADD result.color[0], t, c;\n"
    "MOV result.color[1], c;\n"
    "END\n";

// Drawn straight into two outputs on the direct path; on the pbuffer path
// through a new GL context made for two buffers.
TEST_P(ATIContextTest, NewGLContextGetsTheRecordedStateBack) {
  const TextureHandle in = texture(8, 4, vireo::Float4);
  const TextureHandle out0 = texture(8, 4, vireo::Float4);
  const TextureHandle out1 = texture(8, 4, vireo::Float1);
  const TextureHandle released = texture(8, 4, vireo::Float4);
  const std::vector<float> input = ramp(8 * 4 * 4, 3, 0.5f);
  fill(in, 8, 4, 4, input);

  const vireo::PixelShaderHandle p = program(kTwoOutputProgram);
  const float4 constant(100, 200, 300, 400);
  context->setPassConstant(p, 0, &constant);
  context->setPassSampler(1, in);
  // A texture released while recorded must not be bound again.
  context->setPassSampler(2, released);
  release(released);
  EXPECT_EQ(context->boundTexture(2), nullptr);
  EXPECT_EQ(context->boundTexture(1), in);
  context->setPassTarget(0, out0);
  context->setPassTarget(1, out1);
  GPUInterpolant coordinates;
  context->rectInterpolant(in, 8, 4, 0, 8, 0, 4, &coordinates);
  GPURegion region;
  context->rectOutputRegion(out0, 0, 8, 0, 4, &region);

  vireo::OGLWindow* window = context->pbufferWindow();
  const HGLRC before = window->pbufferContext();
  context->drawCoveringTriangle(&region, &coordinates, 1);
  if (GetParam() == OGLTexturePath::Pbuffer) {
    EXPECT_NE(window->pbufferContext(), before);
    EXPECT_EQ(window->pbufferOutputs(), 2u);
  }

  const std::vector<float> result0 = contents(out0, 8, 4, 4);
  const std::vector<float> result1 = contents(out1, 8, 4, 1);
  const float c[4] = {100, 200, 300, 400};
  for (std::size_t k = 0; k < result0.size(); ++k) ASSERT_EQ(result0[k], input[k] + c[k % 4]);
  for (float v : result1) ASSERT_EQ(v, 100);
}

// Only the pbuffer path restores state after a draw of its own.
class PbufferATIContextTest : public ATIContextTest {};

TEST_P(PbufferATIContextTest, MissingPixelShaderWhenStateMustBeRestored) {
  const TextureHandle a = texture(4, 4, vireo::Float4);
  const TextureHandle b = texture(4, 4, vireo::Float4);
  GPURegion region;
  context->rectOutputRegion(a, 0, 4, 0, 4, &region);
  // A new GL context for two outputs.
  EXPECT_FATAL(
      {
        context->setPassTarget(0, a);
        context->setPassTarget(1, b);
        context->drawCoveringTriangle(&region, nullptr, 0);
      },
      "oglkernel", "Missing pixel shader");
  // The output preload.
  EXPECT_FATAL(
      {
        context->noteSubdomainOutput(true);
        context->noteTranslatingTechnique(true);
        context->setPassTarget(0, a);
        context->drawCoveringTriangle(&region, nullptr, 0);
      },
      "oglkernel", "Missing pixel shader");
}

// A texel rectangle of every format, read whole and in part: the direct
// path reads from the texture attached to a framebuffer, or, where the
// driver cannot attach the format, with glGetTexImage or through the
// pbuffer; every way gives the texels written.
TEST_P(ATIContextTest, ReadsAnyRectangleOfEveryFormat) {
  constexpr unsigned kWidth = 7, kHeight = 5;
  for (unsigned components = 1; components <= 4; ++components) {
    SCOPED_TRACE(components);
    const TextureHandle t =
        texture(kWidth, kHeight, static_cast<vireo::TextureFormat>(components - 1));
    const std::vector<float> texels = ramp(kWidth * kHeight * components, -3.25f, 0.5f);
    fill(t, kWidth, kHeight, components, texels);
    EXPECT_EQ(contents(t, kWidth, kHeight, components), texels);

    // Rows 1 to 3, columns 2 to 5.
    const int min[2] = {1, 2};
    const int max[2] = {4, 6};
    const unsigned extents[2] = {kHeight, kWidth};
    std::vector<float> part(3 * 4 * components);
    context->readTexels(t, part.data(), components * 4, 12, 2, min, max, extents, false);
    std::vector<float> expected;
    for (unsigned y = 1; y < 4; ++y) {
      for (unsigned x = 2; x < 6; ++x) {
        for (unsigned c = 0; c < components; ++c) {
          expected.push_back(texels[(y * kWidth + x) * components + c]);
        }
      }
    }
    EXPECT_EQ(part, expected);
  }
}

// A texture deleted while attached, and a new one that may get its GL name:
// reads and draws reach the new texture, not the old one's storage. (Mesa
// hands out a new name here; a driver that recycles names at once gives the
// old one.)
TEST_P(ATIContextTest, ANewTextureIsNeverTheDeletedOneItReplaces) {
  const TextureHandle source = texture(4, 4, vireo::Float4);
  fill(source, 4, 4, 4, ramp(64, 1, 1));
  TextureHandle old = texture(4, 4, vireo::Float4);
  fill(old, 4, 4, 4, ramp(64, -100, -1));
  drawCopy(*context, source, old, 0, 4, 0, 4);  // attached for drawing
  ASSERT_EQ(contents(old, 4, 4, 4), ramp(64, 1, 1));  // and for reading
  release(old);

  const TextureHandle fresh = texture(4, 4, vireo::Float4);
  fill(fresh, 4, 4, 4, ramp(64, 500, 2));
  EXPECT_EQ(contents(fresh, 4, 4, 4), ramp(64, 500, 2));
  fill(source, 4, 4, 4, ramp(64, 7, 3));
  drawCopy(*context, source, fresh, 0, 4, 0, 4);
  EXPECT_EQ(contents(fresh, 4, 4, 4), ramp(64, 7, 3));
}

// Both outputs get constant 0.
constexpr char kTwoOutputFillProgram[] =
    "!!ARBfp1.0\n"
    "OPTION ATI_draw_buffers;\n"
    "PARAM c = program.local[0];\n"
    "MOV result.color[0], c;\n"
    "MOV result.color[1], c;\n"
    "END\n";

// A pass with one output after one with two smaller ones: the earlier second
// output no longer bounds where the pass draws.
TEST_P(ATIContextTest, AnEarlierPassOutputsDoNotClipTheNext) {
  const TextureHandle small0 = texture(4, 2, vireo::Float4);
  const TextureHandle small1 = texture(4, 2, vireo::Float4);
  const TextureHandle large = texture(8, 4, vireo::Float4);
  fill(large, 8, 4, 4, ramp(128, 0, 1));
  const vireo::PixelShaderHandle two = program(kTwoOutputFillProgram);
  const float4 seven(7, 7, 7, 7);
  context->setPassConstant(two, 0, &seven);
  context->setPassPixelShader(two);
  context->setPassTarget(0, small0);
  context->setPassTarget(1, small1);
  GPURegion region;
  context->rectOutputRegion(small0, 0, 4, 0, 2, &region);
  context->drawCoveringTriangle(&region, nullptr, 0);
  EXPECT_EQ(contents(small1, 4, 2, 4), std::vector<float>(32, 7));

  context->setPassPixelShader(program(kFillProgram));
  context->setPassTarget(0, large);
  context->rectOutputRegion(large, 0, 8, 0, 4, &region);
  context->drawCoveringTriangle(&region, nullptr, 0);
  EXPECT_EQ(contents(large, 8, 4, 4), std::vector<float>(128, 99));
}

// Which way each read and draw takes on the direct path.
TEST(OGLContextDirect, ReadsAndDrawsUseTheStreamTexturesExceptAPassSamplingItsOutput) {
  PathSwitch path(OGLTexturePath::Direct);
  std::unique_ptr<ATIContext> context(ATIContext::create());
  const vireo::OGLFramebuffers* framebuffers = context->framebuffers();
  ASSERT_NE(framebuffers, nullptr);
  const GLuint offscreen = context->pbufferWindow()->framebuffer();
  ASSERT_NE(offscreen, 0u);
  EXPECT_EQ(framebuffers->bound(), offscreen);

  const TextureHandle a = context->makeTexture(4, 4, vireo::Float4);
  const TextureHandle b = context->makeTexture(4, 4, vireo::Float4);
  const std::vector<float> data = ramp(64, 0.5f, 1);
  const int min[2] = {0, 0};
  const int max[2] = {4, 4};
  const unsigned extents[2] = {4, 4};
  context->writeTexels(a, data.data(), 16, 16, 2, min, max, extents, false);
  std::vector<float> read(64);
  context->readTexels(a, read.data(), 16, 16, 2, min, max, extents, false);
  EXPECT_EQ(framebuffers->bound(), framebuffers->readFramebuffer());

  drawCopy(*context, a, b, 0, 4, 0, 4);
  EXPECT_EQ(framebuffers->bound(), framebuffers->drawFramebuffer());
  drawCopy(*context, b, b, 0, 4, 0, 4);  // samples its output
  EXPECT_EQ(framebuffers->bound(), offscreen);
  context->readTexels(b, read.data(), 16, 16, 2, min, max, extents, false);
  EXPECT_EQ(read, data);

  context->destroyTexture(a);
  context->destroyTexture(b);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ATIContextTest,
                         ::testing::Values(OGLTexturePath::Direct, OGLTexturePath::Pbuffer),
                         pathName);
INSTANTIATE_TEST_SUITE_P(Pbuffer, PbufferATIContextTest,
                         ::testing::Values(OGLTexturePath::Pbuffer), pathName);

// The benchmark's copy kernel in its "arb" form, chosen from the whole target
// table, over 8 x 8 streams.
TEST(OGLContextKernel, BenchmarkCopyKernel) {
  vireo::GPURuntime runtime;
  runtime.initialize(ATIContext::create());
  std::vector<const void*> table;
  // The table is a flat list of target name and descriptor pairs. It offers all the targets, so
  // the runtime has to pick a form this context accepts by its rankTargetName.
  for (int t = 0; t < kestrel::kGPUTargetCount; ++t) {
    table.push_back(kestrel::kGPUTargets[t]);
    table.push_back(&kestrel::kernelDescriptor(kestrel::KernelId::CopyFloat, t));
  }
  // The list ends with a null name and a null descriptor, which keeps it in pairs.
  table.push_back(nullptr);
  table.push_back(nullptr);
  vireo::Kernel* kernel = runtime.newKernel(table.data());

  const int types[1] = {1};
  const unsigned extents[2] = {8, 8};
  vireo::Stream* in = runtime.newStream(1, types, 2, extents);
  vireo::Stream* out = runtime.newStream(1, types, 2, extents);
  const std::vector<float> data = ramp(64, -7.75f, 0.375f);
  in->writeFromHost(data.data());
  // The arguments are added anew before the second run, which checks that a kernel can be used
  // again after runMap.
  for (int run = 0; run < 2; ++run) {
    kernel->addStreamArg(in);
    kernel->addOutputArg(out);
    kernel->runMap();
  }
  std::vector<float> result(64);
  out->readToHost(result.data());
  EXPECT_EQ(result, data);

  // Streams and kernel are given back while the runtime still exists, and the GL error check also
  // comes before the runtime goes out of scope.
  in->release();
  out->release();
  kernel->destroy();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The NVIDIA flavour's pbuffer lists are served by this platform layer too;
// the driver has no fp40 programs.
TEST(OGLContextNV, CreatesWithoutFp40) {
  PathSwitch path(OGLTexturePath::Pbuffer);
  std::unique_ptr<NVContext> nv(NVContext::create());
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(nv->rankTargetName("fp40"), -1);
  EXPECT_EQ(nv->rankTargetName("fp30"), 3);
  EXPECT_NE(nv->pbufferWindow()->pbufferContext(), nullptr);
}

}  // namespace
