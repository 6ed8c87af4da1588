// Textures of the Direct3D 9 back end on the platform's Direct3D 9 stand-in
// and the machine's OpenGL driver: formats, the state machine between render
// target and system surface (seen in the stand-in's call record), the texel
// layout of transfers, release order and the
// destructor's log line, and streams written and read back bit for bit
// through the GPU runtime, directly stored and address-translated, whole and
// through domain views, also after draws.
#include "runtime/gpu/dx9/dx9texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "runtime/gpu/dx9/dx9runtime.h"
#include "runtime/gpu/gpustream.h"
#include "runtime/log.h"
#include "tests/support/testing.h"

namespace {

using testing_support::regexEscape;
using vireo::DX9Texture;
using vireo::GPUContextDX9Impl;
using vireo::GPURuntimeDX9;
using vireo::TextureHandle;

// Death tests re-run the program in the child rather than fork a process
// that holds the driver's threads and contexts.
class ThreadsafeDeathTests : public ::testing::Environment {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
const auto* const gDeathTestStyle = ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

// A context on a device of an adapter that refuses `refused` render-target
// formats.
std::unique_ptr<GPUContextDX9Impl> makeContext(std::vector<D3DFORMAT> refused = {}) {
  static const std::unique_ptr<vireo::DX9Window> focus = vireo::DX9Window::create();
  if (focus == nullptr) return nullptr;
  kestrel_platform::D3D9AdapterSettings settings;
  settings.refusedFormats = std::move(refused);
  IDirect3D9* direct3d = kestrel_platform::Direct3DCreate9WithSettings(D3D_SDK_VERSION, settings);
  if (direct3d == nullptr) return nullptr;
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.Windowed = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
  IDirect3DDevice9* device = nullptr;
  const HRESULT hr =
      direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, focus->getHandle(),
                             D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device);
  direct3d->Release();
  if (FAILED(hr)) return nullptr;
  auto context = std::make_unique<GPUContextDX9Impl>();
  const bool ok = context->initialize(device);
  device->Release();
  return ok ? std::move(context) : nullptr;
}

// Records the stand-in's calls while in scope.
struct TraceScope {
  TraceScope() { kestrel_platform::setD3D9Trace(&trace); }
  ~TraceScope() { kestrel_platform::setD3D9Trace(nullptr); }
  std::size_t count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(trace.calls.begin(), trace.calls.end(), call));
  }
  std::size_t countStarting(const std::string& prefix) const {
    return static_cast<std::size_t>(
        std::count_if(trace.calls.begin(), trace.calls.end(),
                      [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
  bool inOrder(const std::vector<std::string>& calls) const {
    auto at = trace.calls.begin();
    for (const std::string& call : calls) {
      at = std::find(at, trace.calls.end(), call);
      if (at == trace.calls.end()) return false;
      ++at;
    }
    return true;
  }
  kestrel_platform::D3D9Trace trace;
};

// Distinct floats, neither zero nor denormal, so that any misplaced value
// shows.
std::vector<float> pattern(std::size_t n, float seed) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = (seed + static_cast<float>(i) * 0.8125f) * (i % 3 == 0 ? -1.0f : 1.0f) + 0.0625f;
  return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// ---------------------------------------------------------------------------
// Pure logic

TEST(DX9TextureFormats, OneFormatPerComponentCountButThree) {
  EXPECT_EQ(vireo::dx9FloatFormat(1), D3DFMT_R32F);
  EXPECT_EQ(vireo::dx9FloatFormat(2), D3DFMT_G32R32F);
  EXPECT_EQ(vireo::dx9FloatFormat(3), D3DFMT_UNKNOWN);
  EXPECT_EQ(vireo::dx9FloatFormat(4), D3DFMT_A32B32G32R32F);
  EXPECT_EQ(vireo::dx9FloatFormat(0), D3DFMT_UNKNOWN);
  EXPECT_EQ(vireo::dx9FloatFormat(5), D3DFMT_UNKNOWN);
}

// ---------------------------------------------------------------------------
// Creation and formats

TEST(DX9TextureCreation, TakesTheFirstSupportedFormatFromTheRequestedCountUp) {
  struct Case {
    const char* name;
    std::vector<D3DFORMAT> refused;
    unsigned requested;
    D3DFORMAT format;  // D3DFMT_UNKNOWN: none
    unsigned components;
  };
  const Case cases[] = {
      {"float", {}, 1, D3DFMT_R32F, 1},
      {"float2", {}, 2, D3DFMT_G32R32F, 2},
      {"float3", {}, 3, D3DFMT_A32B32G32R32F, 4},
      {"float4", {}, 4, D3DFMT_A32B32G32R32F, 4},
      {"float without R32F", {D3DFMT_R32F}, 1, D3DFMT_G32R32F, 2},
      {"float without R32F and G32R32F", {D3DFMT_R32F, D3DFMT_G32R32F}, 1, D3DFMT_A32B32G32R32F, 4},
      {"float2 without G32R32F", {D3DFMT_G32R32F}, 2, D3DFMT_A32B32G32R32F, 4},
      {"float4 without A32B32G32R32F", {D3DFMT_A32B32G32R32F}, 4, D3DFMT_UNKNOWN, 0},
      {"float3 without A32B32G32R32F", {D3DFMT_A32B32G32R32F}, 3, D3DFMT_UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto context = makeContext(c.refused);
    ASSERT_NE(context, nullptr);
    ::testing::internal::CaptureStderr();
    DX9Texture* texture = DX9Texture::create(context.get(), 16, 8, c.requested);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.format == D3DFMT_UNKNOWN) {
      EXPECT_EQ(texture, nullptr);
      EXPECT_EQ(err,
                "Vireo Runtime (gpu) - Could not find supported floating-point texture "
                "format.\n");
      continue;
    }
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(err, "");
    EXPECT_EQ(texture->getFormat(), c.format);
    EXPECT_EQ(texture->getComponents(), c.components);
    EXPECT_EQ(texture->getRequestedComponents(), c.requested);
    EXPECT_EQ(texture->getWidth(), 16u);
    EXPECT_EQ(texture->getHeight(), 8u);
    EXPECT_EQ(texture->getState(), DX9Texture::InStep);
    delete texture;
  }
}

class DX9TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = makeContext();
    ASSERT_NE(context, nullptr) << "no Direct3D 9 device could be made";
  }
  DX9Texture* make(unsigned width, unsigned height, unsigned components) {
    return vireo::toDX9Texture(
        context->makeTexture(width, height, vireo::TextureFormat(components - 1)));
  }
  std::unique_ptr<GPUContextDX9Impl> context;
};

TEST_F(DX9TextureTest, DestructionLogsAndReleasesTheSystemSurfaceFirst) {
  for (int level : {1, 2}) {
    DX9Texture* texture = make(4, 4, 1);
    ASSERT_NE(texture, nullptr);
    std::ostringstream log;
    vireo::Log::instance().setLevel(level);
    vireo::Log::instance().setStream(&log, false);
    TraceScope trace;
    delete texture;
    vireo::Log::instance().setStream(nullptr, false);
    vireo::Log::instance().setLevel(-1);
    EXPECT_EQ(log.str(), level >= 2 ? "GPU - ~DX9Texture\n" : "") << level;
    EXPECT_TRUE(trace.inOrder({"SystemSurface::Release", "TargetSurface::Release",
                               "IDirect3DTexture9::Release", "IDirect3DDevice9::Release"}));
    EXPECT_EQ(trace.count("SystemSurface::Release"), 1u);
    EXPECT_EQ(trace.count("TargetSurface::Release"), 1u);
  }
}

// A float3 field lives in four-component texels: the fourth float is never
// the stream's.
TEST_F(DX9TextureTest, Float3FieldsMoveTwelveBytesOfEachTexel) {
  DX9Texture* texture = make(3, 2, 3);
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->getComponents(), 4u);
  IDirect3DSurface9* surface = texture->getSystemSurface();
  D3DLOCKED_RECT locked;
  ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
  for (unsigned y = 0; y < 2; ++y) {
    float* row = reinterpret_cast<float*>(static_cast<char*>(locked.pBits) + y * locked.Pitch);
    std::fill(row, row + 12, 99.0f);
  }
  ASSERT_EQ(surface->UnlockRect(), D3D_OK);

  const std::vector<float> data = pattern(6 * 3, 1);
  const int min[2] = {0, 0};
  const int max[2] = {2, 3};
  const unsigned extents[2] = {2, 3};
  context->writeTexels(vireo::toTextureHandle(texture), data.data(), 12, 6, 2, min, max, extents,
                       false);
  EXPECT_EQ(texture->getState(), DX9Texture::SystemCopyNewer);

  ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (unsigned y = 0; y < 2; ++y) {
    const float* row =
        reinterpret_cast<const float*>(static_cast<char*>(locked.pBits) + y * locked.Pitch);
    for (unsigned x = 0; x < 3; ++x) {
      const float* texel = row + 4 * x;
      const float* element = data.data() + 3 * (3 * y + x);
      EXPECT_EQ(std::vector<float>(texel, texel + 4),
                std::vector<float>({element[0], element[1], element[2], 99.0f}));
    }
  }
  ASSERT_EQ(surface->UnlockRect(), D3D_OK);

  // The read fills exactly 12 bytes per element: the buffer's last float
  // past the elements stays as it was.
  std::vector<float> back(6 * 3 + 1, -7);
  context->readTexels(vireo::toTextureHandle(texture), back.data(), 12, 6, 2, min, max, extents,
                      false);
  EXPECT_TRUE(sameBits(std::vector<float>(back.begin(), back.end() - 1), data));
  EXPECT_EQ(back.back(), -7);
  context->destroyTexture(vireo::toTextureHandle(texture));
}

// ---------------------------------------------------------------------------
// The state machine

TEST_F(DX9TextureTest, CopiesBetweenTheSidesOnlyWhenOneIsNewer) {
  DX9Texture* texture = make(8, 8, 1);
  ASSERT_NE(texture, nullptr);
  const TextureHandle handle = vireo::toTextureHandle(texture);
  std::vector<float> data = pattern(64, 3);
  const int wholeMin[2] = {0, 0};
  const int wholeMax[2] = {8, 8};
  const int partMin[2] = {2, 2};
  const int partMax[2] = {4, 6};
  const unsigned extents[2] = {8, 8};
  const std::string download = "IDirect3DDevice9::GetRenderTargetData";
  const std::string upload = "IDirect3DDevice9::UpdateSurface";

  {
    TraceScope trace;
    texture->uploadIfNewer();
    texture->downloadIfNewer();
    EXPECT_EQ(trace.count(upload) + trace.count(download), 0u) << "both sides agree";
    context->writeTexels(handle, data.data(), 4, 64, 2, wholeMin, wholeMax, extents, false);
    EXPECT_EQ(texture->getState(), DX9Texture::SystemCopyNewer);
    context->refreshTexture(handle);
    context->refreshTexture(handle);
    EXPECT_EQ(trace.count(upload), 1u);
    EXPECT_EQ(texture->getState(), DX9Texture::InStep);
  }
  {
    SCOPED_TRACE("two reads after a draw");
    texture->markTargetNewer();
    TraceScope trace;
    context->readTexels(handle, data.data(), 4, 64, 2, wholeMin, wholeMax, extents, false);
    context->readTexels(handle, data.data(), 4, 8, 2, partMin, partMax, extents, false);
    EXPECT_EQ(trace.count(download), 1u);
    EXPECT_TRUE(trace.inOrder({download, "SystemSurface::LockRect (0, 0, 8, 8) flags 16",
                               "SystemSurface::LockRect (2, 2, 6, 4) flags 16"}));
    EXPECT_EQ(texture->getState(), DX9Texture::InStep);
  }
  {
    SCOPED_TRACE("a partial write after a draw");
    texture->markTargetNewer();
    TraceScope trace;
    context->writeTexels(handle, data.data(), 4, 8, 2, partMin, partMax, extents, false);
    EXPECT_TRUE(trace.inOrder({download, "SystemSurface::LockRect (2, 2, 6, 4) flags 0"}));
    EXPECT_EQ(texture->getState(), DX9Texture::SystemCopyNewer);
  }
  {
    SCOPED_TRACE("a whole write after a draw");
    texture->markTargetNewer();
    TraceScope trace;
    context->writeTexels(handle, data.data(), 4, 64, 2, wholeMin, wholeMax, extents, false);
    EXPECT_EQ(trace.count(download), 0u);
    EXPECT_EQ(trace.count("SystemSurface::LockRect (0, 0, 8, 8) flags 0"), 1u);
    EXPECT_EQ(texture->getState(), DX9Texture::SystemCopyNewer);
  }
  {
    SCOPED_TRACE("an empty domain");
    TraceScope trace;
    const int emptyMax[2] = {2, 4};
    context->writeTexels(handle, nullptr, 4, 0, 2, partMin, emptyMax, extents, false);
    context->readTexels(handle, nullptr, 4, 0, 2, partMin, emptyMax, extents, true);
    EXPECT_EQ(trace.countStarting("SystemSurface::LockRect"), 0u);
  }
  context->destroyTexture(handle);
}

TEST_F(DX9TextureTest, DomainsOutsideTheSurfaceEndInAFailedLock) {
  DX9Texture* texture = make(100, 1, 2);
  ASSERT_NE(texture, nullptr);
  const TextureHandle handle = vireo::toTextureHandle(texture);
  std::vector<float> data(64, 0);
  const int min[1] = {90};
  const int max[1] = {110};
  const unsigned extents[1] = {100};
  EXPECT_FATAL(context->writeTexels(handle, data.data(), 8, 20, 1, min, max, extents, false),
               "dx9texture", "LockRect failed");
  EXPECT_FATAL(context->readTexels(handle, data.data(), 8, 20, 1, min, max, extents, false),
               "dx9texture", "LockRect failed");
  context->destroyTexture(handle);
}

// ---------------------------------------------------------------------------
// Streams through the GPU runtime

struct Releaser {
  void operator()(vireo::StreamInterface* s) const { s->release(); }
};
using OwnedStream = std::unique_ptr<vireo::Stream, Releaser>;

class DX9StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime.reset(GPURuntimeDX9::create(nullptr));
    ASSERT_NE(runtime, nullptr);
    context = static_cast<GPUContextDX9Impl*>(runtime->getContext());
  }
  OwnedStream stream(const std::vector<int>& types, const std::vector<unsigned>& extents) {
    return OwnedStream(runtime->newStream(static_cast<unsigned>(types.size()), types.data(),
                                          static_cast<unsigned>(extents.size()), extents.data()));
  }
  static OwnedStream view(vireo::Stream& s, const std::vector<int>& min,
                          const std::vector<int>& max) {
    switch (min.size()) {
      case 1:
        return OwnedStream(s.domain(min[0], max[0]));
      case 2:
        return OwnedStream(s.domain(vireo::int2(min[1], min[0]), vireo::int2(max[1], max[0])));
      default:
        return OwnedStream(
            s.domain(vireo::int3(min[2], min[1], min[0]), vireo::int3(max[2], max[1], max[0])));
    }
  }
  static vireo::GPUStream& gpu(vireo::Stream& s) { return static_cast<vireo::GPUStream&>(s); }
  static DX9Texture* texture(vireo::Stream& s, unsigned field = 0) {
    return vireo::toDX9Texture(gpu(s).getFieldTexture(field));
  }
  // Draws the whole of `from` into `to` with the passthrough shaders.
  void copyWhole(vireo::Stream& from, vireo::Stream& to) {
    const TextureHandle f = gpu(from).getFieldTexture(0);
    const TextureHandle t = gpu(to).getFieldTexture(0);
    const unsigned w = gpu(from).getTextureWidth();
    const unsigned h = gpu(from).getTextureHeight();
    vireo::GPUInterpolant interpolant;
    vireo::GPURegion region;
    context->rectInterpolant(f, w, h, 0, w, 0, h, &interpolant);
    context->rectOutputRegion(t, 0, w, 0, h, &region);
    context->openPassBatch();
    context->setPassSampler(0, f);
    context->setPassTarget(0, t);
    context->setPassVertexShader(context->copyVertexShader());
    context->setPassPixelShader(context->copyPixelShader());
    context->drawCoveringTriangle(&region, &interpolant, 1);
    context->closePassBatch();
  }

  std::unique_ptr<GPURuntimeDX9> runtime;
  GPUContextDX9Impl* context = nullptr;
};

// Linear indices of the domain's elements in the domain's row-major order.
std::vector<std::size_t> domainIndices(const std::vector<unsigned>& extents,
                                       const std::vector<int>& min, const std::vector<int>& max) {
  std::vector<std::size_t> indices = {0};
  for (std::size_t d = 0; d < extents.size(); ++d) {
    std::vector<std::size_t> next;
    for (std::size_t base : indices) {
      for (int i = min[d]; i < max[d]; ++i) next.push_back(base * extents[d] + i);
    }
    indices = next;
  }
  return indices;
}

TEST_F(DX9StreamTest, A3000ElementStreamLocksRows0To46AndMovesExactly3000Elements) {
  OwnedStream s = stream({1}, {3000});
  ASSERT_TRUE(gpu(*s).usesAddressTranslation());
  ASSERT_EQ(gpu(*s).getTextureWidth(), 64u);
  const std::vector<float> data = pattern(3000, 5);
  std::vector<float> back(3001, -9);
  TraceScope trace;
  s->writeFromHost(data.data());
  s->readToHost(back.data());
  EXPECT_TRUE(trace.inOrder({"SystemSurface::LockRect (0, 0, 64, 47) flags 0",
                             "SystemSurface::LockRect (0, 0, 64, 47) flags 16"}));
  EXPECT_TRUE(sameBits(std::vector<float>(back.begin(), back.end() - 1), data));
  EXPECT_EQ(back.back(), -9) << "nothing past the 3000th element";

  OwnedStream part = view(*s, {70}, {80});
  std::vector<float> ten(10, 0);
  part->readToHost(ten.data());
  EXPECT_EQ(trace.count("SystemSurface::LockRect (6, 1, 16, 2) flags 16"), 1u);
  EXPECT_TRUE(sameBits(ten, std::vector<float>(data.begin() + 70, data.begin() + 80)));

  // An empty view moves nothing, even translated.
  OwnedStream empty = view(*s, {5}, {5});
  const std::size_t locks = trace.countStarting("SystemSurface::LockRect");
  empty->readToHost(ten.data());
  empty->writeFromHost(ten.data());
  EXPECT_EQ(trace.countStarting("SystemSurface::LockRect"), locks);
}

struct Shape {
  const char* name;
  std::vector<unsigned> extents;
  bool translated;
};

const Shape kShapes[] = {
    {"1", {1}, false},
    {"10", {10}, false},
    {"8x8", {8, 8}, false},
    {"5x3", {5, 3}, false},
    {"16x16x16", {16, 16, 16}, true},
    {"4x5x6x2", {4, 5, 6, 2}, true},
    {"3000", {3000}, true},
    {"1x4096", {1, 4096}, true},
};

TEST_F(DX9StreamTest, WholeStreamsRoundTripBitForBit) {
  for (const Shape& shape : kShapes) {
    for (int type = 1; type <= 4; ++type) {
      SCOPED_TRACE(std::string(shape.name) + " float" + std::to_string(type));
      OwnedStream s = stream({type}, shape.extents);
      ASSERT_EQ(gpu(*s).usesAddressTranslation(), shape.translated);
      const std::vector<float> data = pattern(s->getElementCount() * type, 1.5f * type);
      s->writeFromHost(data.data());
      std::vector<float> back(data.size(), 0);
      s->readToHost(back.data());
      EXPECT_TRUE(sameBits(back, data));
    }
  }
}

TEST_F(DX9StreamTest, MultiFieldStreamsKeepEachFieldToItself) {
  const std::vector<std::vector<int>> layouts = {{1, 3}, {3, 1}, {2, 2}, {1, 2, 4, 3}};
  for (const auto& types : layouts) {
    for (const std::vector<unsigned>& extents :
         {std::vector<unsigned>{6, 4}, std::vector<unsigned>{2, 3, 4}}) {
      OwnedStream s = stream(types, extents);
      const std::vector<float> data = pattern(s->getElementCount() * s->getElementSize() / 4, 0.5f);
      s->writeFromHost(data.data());
      std::vector<float> back(data.size(), 0);
      s->readToHost(back.data());
      EXPECT_TRUE(sameBits(back, data)) << types.size() << " fields, rank " << extents.size();
    }
  }
}

struct ViewCase {
  const char* name;
  std::vector<unsigned> extents;
  std::vector<int> min, max;
};

const ViewCase kViews[] = {
    {"1-D [2, 5) of 10", {10}, {2}, {5}},
    {"2-D sub-rectangle", {8, 8}, {1, 2}, {4, 6}},
    {"2-D one row", {8, 8}, {3, 0}, {4, 8}},
    {"translated inside one row", {3000}, {70}, {100}},
    {"translated across rows", {3000}, {60}, {200}},
    {"translated to the last element", {3000}, {2900}, {3000}},
    {"translated rank 3 box", {4, 5, 6}, {1, 1, 1}, {3, 4, 4}},
    {"translated rank 3 last rows", {4, 5, 6}, {3, 0, 0}, {4, 5, 6}},
    {"translated rank 3 sub-box", {16, 16, 16}, {1, 3, 2}, {3, 9, 14}},
    // In the 8-wide texture of 4 x 5 x 6, rows of 5 from x 1 cross texture
    // rows.
    {"translated rank 3 rows crossing texture rows", {4, 5, 6}, {0, 0, 1}, {4, 5, 6}},
};

// Each case writes the whole stream, then the view, after a draw into the
// stream: texels outside the view keep the drawn values.
TEST_F(DX9StreamTest, DomainViewsMoveOnlyTheirElementsAfterADraw) {
  for (const ViewCase& c : kViews) {
    for (int type : {1, 3, 4}) {
      SCOPED_TRACE(std::string(c.name) + " float" + std::to_string(type));
      OwnedStream source = stream({type}, c.extents);
      OwnedStream whole = stream({type}, c.extents);
      OwnedStream part = view(*whole, c.min, c.max);
      const std::size_t n = whole->getElementCount();
      const std::vector<std::size_t> indices = domainIndices(c.extents, c.min, c.max);

      std::vector<float> model = pattern(n * type, 2);
      source->writeFromHost(model.data());
      const std::vector<float> old = pattern(n * type, -50);
      whole->writeFromHost(old.data());
      copyWhole(*source, *whole);
      ASSERT_EQ(texture(*whole)->getState(), DX9Texture::TargetNewer);

      const std::vector<float> fresh = pattern(indices.size() * type, -100);
      part->writeFromHost(fresh.data());
      for (std::size_t k = 0; k < indices.size(); ++k) {
        for (int i = 0; i < type; ++i) model[indices[k] * type + i] = fresh[k * type + i];
      }
      std::vector<float> back(model.size(), 0);
      whole->readToHost(back.data());
      EXPECT_TRUE(sameBits(back, model));
      std::vector<float> partBack(fresh.size(), 0);
      part->readToHost(partBack.data());
      EXPECT_TRUE(sameBits(partBack, fresh));
    }
  }
}

}  // namespace
