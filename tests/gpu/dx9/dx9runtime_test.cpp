// The Direct3D 9 context and runtime on the platform's Direct3D 9 stand-in
// and the machine's OpenGL driver: the window, start-up, profile ranks from
// chosen device capabilities, coordinate and region arithmetic, shader
// assembly, the pass operations' guards, the vertices and log of a draw,
// copies drawn with the passthrough shaders read back through streams, and
// waiting for a device that queues its draws.
#include "runtime/gpu/dx9/dx9runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "runtime/gpu/dx9/dx9texture.h"
#include "tests/gpu/dx9/dx9testing.h"
#include "tests/gpu/dx9/queueingdevice.h"
#include "tests/support/logcapture.h"
#include "tests/support/streams.h"
#include "tests/support/testing.h"

namespace {

using testing_support::DX9RuntimeFixture;
using testing_support::LogCapture;
using testing_support::makeContext;
using testing_support::makeDevice;
using testing_support::pattern;
using testing_support::QueueingDevice;
using testing_support::StreamPtr;
using testing_support::TraceScope;
using vireo::DX9Window;
using vireo::float2;
using vireo::float4;
using vireo::GPUContextDX9Impl;
using vireo::GPUInterpolant;
using vireo::GPURegion;
using vireo::GPURuntimeDX9;
using vireo::TextureHandle;

// Registering from a static initialiser puts the environment in place before main runs the tests.
// GoogleTest takes ownership of it, so nothing here deletes the pointer.
const auto* const gDeathTestStyle =
    ::testing::AddGlobalTestEnvironment(new testing_support::ThreadsafeDeathTests);

// EXPECT_FLOAT_EQ allows four units in the last place, so callers may write an expected value as a
// formula whose rounding differs slightly from the context's own arithmetic. Failures are reported
// at these lines, so read the actual values to tell which vertex was meant.
void expectFloat4(const float4& v, float x, float y, float z, float w) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
  EXPECT_FLOAT_EQ(v.w, w);
}

class DX9ContextTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below may use
  // `context` without checking it again.
  void SetUp() override {
    context = makeContext();
    ASSERT_NE(context, nullptr) << "no Direct3D 9 device could be made";
  }
  std::unique_ptr<GPUContextDX9Impl> context;
};

// ---------------------------------------------------------------------------
// Window and start-up

TEST(DX9WindowTest, KeepsItselfInTheUserDataAndPostsQuitWhenDestroyed) {
  // A window posts a quit message when it is destroyed, and one left by an earlier test would be
  // mistaken for this test's. The queue is drained first so that each later takeQuitMessage
  // answers for the windows made here.
  while (kestrel_platform::takeQuitMessage(nullptr)) {
  }
  std::unique_ptr<DX9Window> window = DX9Window::create();
  ASSERT_NE(window, nullptr);
  // The handle is copied out because the checks after window.reset() still ask about this window
  // when its DX9Window object no longer exists.
  const HWND handle = window->getHandle();
  EXPECT_EQ(GetWindowLongPtrA(handle, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(window.get()));
  EXPECT_FALSE(kestrel_platform::takeQuitMessage(nullptr));

  // The class is registered once; later windows reuse it.
  std::unique_ptr<DX9Window> second = DX9Window::create();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->getHandle(), handle);

  window.reset();
  // Starts at a value the window does not post, so the check for 0 proves that the exit code was
  // really written.
  int exitCode = -1;
  EXPECT_TRUE(kestrel_platform::takeQuitMessage(&exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(GetWindowLongPtrA(handle, GWLP_USERDATA), 0) << "the window is gone";

  // Without an object in the user data every message goes to the default
  // procedure: no quit message.
  SetWindowLongPtrA(second->getHandle(), GWLP_USERDATA, 0);
  second.reset();
  EXPECT_FALSE(kestrel_platform::takeQuitMessage(nullptr));
  // The same rule with a window that is not a DX9Window: the desktop's user data holds no object
  // of ours, so WM_DESTROY must take the default path, return 0 and leave the quit queue empty.
  EXPECT_EQ(DX9Window::windowProcedure(GetDesktopWindow(), WM_DESTROY, 0, 0), 0);
  EXPECT_FALSE(kestrel_platform::takeQuitMessage(nullptr));
}

TEST(DX9RuntimeTest, TheLogSaysWhichAssemblerMakesTheShaders) {
  // The capture has to exist before the context, since the line is written while the context
  // starts up. The whole text is compared, so another start-up message at this level would also
  // fail the test.
  LogCapture log(0);
  ASSERT_NE(makeContext(), nullptr);
  EXPECT_EQ(log.text(), "GPU - Direct3D 9 shaders are assembled with Kestrel's own assembler\n");
}

TEST(DX9RuntimeTest, StartsOnItsOwnWindowAndDevice) {
  std::unique_ptr<GPURuntimeDX9> runtime(GPURuntimeDX9::create(nullptr));
  ASSERT_NE(runtime, nullptr);
  auto* context = dynamic_cast<GPUContextDX9Impl*>(runtime->getContext());
  ASSERT_NE(context, nullptr);
  ASSERT_NE(context->getWindow(), nullptr);
  EXPECT_NE(context->getDevice(), nullptr);
  EXPECT_NE(context->copyPixelShader(), nullptr);
  EXPECT_NE(context->copyVertexShader(), nullptr);
  EXPECT_EQ(context->rankTargetName("ps30"), 4) << "the driver's device is ps_3_0-class";
}

TEST(DX9RuntimeTest, UsesAGivenDeviceAndReleasesWhatItTook) {
  IDirect3DDevice9* device = makeDevice({});
  ASSERT_NE(device, nullptr);
  // AddRef returns the count after adding, so subtracting 1 gives the count before it: with one
  // reference held, AddRef returns 2 and 1 is recorded. The Release that follows undoes the probe.
  const ULONG references = device->AddRef() - 1;
  device->Release();
  {
    // The inner block ends the runtime's life before the reference count is compared again. The
    // trace is declared ahead of the runtime, so it also outlives it.
    TraceScope trace;
    std::unique_ptr<GPURuntimeDX9> runtime(GPURuntimeDX9::create(device));
    ASSERT_NE(runtime, nullptr);
    auto* context = static_cast<GPUContextDX9Impl*>(runtime->getContext());
    EXPECT_EQ(context->getDevice(), device);
    EXPECT_EQ(context->getWindow(), nullptr);
    EXPECT_TRUE(trace.inOrder(
        {"IDirect3DDevice9::GetDirect3D", "IDirect3DDevice9::GetDisplayMode",
         "IDirect3DDevice9::GetDeviceCaps", "IDirect3DDevice9::CreateVertexBuffer",
         "IDirect3DDevice9::CreateVertexDeclaration", "IDirect3DDevice9::SetRenderState",
         "IDirect3DDevice9::CreateVertexShader", "IDirect3DDevice9::CreatePixelShader"}));
    // Start-up on a given device must take what it needs from that device, so the trace may not
    // show a second one being created.
    EXPECT_EQ(trace.count("IDirect3D9::CreateDevice"), 0u);
  }
  EXPECT_EQ(device->AddRef() - 1, references) << "the context released its references";
  // The first Release pairs with the AddRef inside the check above, the second gives up the
  // reference the test has held since makeDevice.
  device->Release();
  device->Release();
}

// ---------------------------------------------------------------------------
// Profiles

struct ProfileCase {
  const char* name;
  // Written into the 2.0 pixel shader capabilities, while ps30Slots sets the separate 3.0 limit.
  // That is why the "ps30 device" row can have 0 here and still run ps30.
  int slots, temps;
  DWORD ps20Caps;
  DWORD renderTargets;
  DWORD ps30Slots;
  // Expected ranks, where -1 means the device cannot run the profile and a larger rank is a better
  // one. There is no field for ps20, which ranks 1 whatever the row says.
  int ps2a, ps2b, ps30;
};

// The rows sit on both sides of each limit. With 512 slots, ps2a is accepted at 22 temporaries and
// refused at 21, and it also needs the dependent-read capability. With 512 slots and 32
// temporaries, ps2b is accepted with four render targets and refused with one. At 511 slots both
// fail, and ps30 likewise turns from 4 to -1 between 512 and 511 of its own slots.
TEST(DX9ProfileTest, RanksFollowTheDeviceCapabilities) {
  const DWORD noLimit = D3DPS20CAPS_NODEPENDENTREADLIMIT;
  const ProfileCase cases[] = {
      {"ps2b device", 512, 32, 0, 4, 0, -1, 3, -1},
      {"ps2b device with one target", 512, 32, 0, 1, 0, -1, -1, -1},
      {"ps2a device", 512, 22, noLimit, 1, 0, 2, -1, -1},
      {"ps2a device without the cap", 512, 22, 0, 1, 0, -1, -1, -1},
      {"21 temporaries", 512, 21, noLimit, 1, 0, -1, -1, -1},
      {"511 slots", 511, 32, noLimit, 4, 0, -1, -1, -1},
      {"both 2.x profiles", 512, 32, noLimit, 4, 0, 2, 3, -1},
      {"ps30 device", 0, 0, 0, 1, 512, -1, -1, 4},
      {"511 ps30 slots", 0, 0, 0, 1, 511, -1, -1, -1},
      {"everything", 1024, 32, noLimit, 4, 32768, 2, 3, 4},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    kestrel_platform::D3D9AdapterSettings settings;
    // The hook edits the capabilities in place, so the ones not assigned here keep the values the
    // adapter supplied. It has to be set before makeContext, because the ranks come from what the
    // context reads at start-up.
    settings.adjustCaps = [&c](D3DCAPS9& caps) {
      caps.PS20Caps.NumInstructionSlots = c.slots;
      caps.PS20Caps.NumTemps = c.temps;
      caps.PS20Caps.Caps = c.ps20Caps;
      caps.NumSimultaneousRTs = c.renderTargets;
      caps.MaxPixelShader30InstructionSlots = c.ps30Slots;
    };
    const auto context = makeContext(settings);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->rankTargetName("ps20"), 1);
    EXPECT_EQ(context->rankTargetName("ps2a"), c.ps2a);
    EXPECT_EQ(context->rankTargetName("ps2b"), c.ps2b);
    EXPECT_EQ(context->rankTargetName("ps30"), c.ps30);
    // Names must match exactly: other back ends' targets, a different case, an empty name and a
    // trailing blank are all refused with -1 and not with an error.
    for (const char* other : {"fp40", "arb", "cpu", "PS20", "", "ps20 "})
      EXPECT_EQ(context->rankTargetName(other), -1) << other;
  }
}

// A device accepts texture extents up to its MaxTextureWidth and
// MaxTextureHeight, whichever is less.
TEST(DX9ContextLimits, TextureExtentsUpToTheDevicesMaximum) {
  for (const std::pair<DWORD, DWORD>& maximum :
       {std::pair<DWORD, DWORD>{4096, 4096}, {8192, 1024}, {2048, 16384}}) {
    kestrel_platform::D3D9AdapterSettings settings;
    settings.adjustCaps = [maximum](D3DCAPS9& caps) {
      caps.MaxTextureWidth = maximum.first;
      caps.MaxTextureHeight = maximum.second;
    };
    const auto context = makeContext(settings);
    ASSERT_NE(context, nullptr);
    // The query takes one extent without saying which side it is for, so it can promise only what
    // fits both. With 8192 x 1024 the limit is 1024, and 1025 is refused although it would fit as
    // a width.
    const unsigned limit = std::min(maximum.first, maximum.second);
    EXPECT_TRUE(context->acceptsTextureExtent(limit)) << limit;
    EXPECT_FALSE(context->acceptsTextureExtent(limit + 1)) << limit;
  }
}

// ---------------------------------------------------------------------------
// Coordinates and regions (no device needed)

TEST(DX9Coordinates, TextureExtentsUpTo2048) {
  // This context has not been initialised, so there is no device maximum to go by and the limit is
  // 2048. That is why 4096 is refused here while a context on a device with larger maxima accepts
  // it.
  GPUContextDX9Impl context;
  EXPECT_TRUE(context.acceptsTextureExtent(2048));
  EXPECT_FALSE(context.acceptsTextureExtent(2049));
  // The test is an upper bound only: an extent of zero passes, so callers cannot rely on it to
  // reject empty textures.
  EXPECT_TRUE(context.acceptsTextureExtent(0));
  EXPECT_TRUE(context.acceptsTextureExtent(1));
  EXPECT_FALSE(context.acceptsTextureExtent(4096));
  EXPECT_EQ(context.maxOutputsPerPass(), 1u);
}

// The result is (1/width, 1/height, (minX + 0.5)/width, (minY + 0.5)/height), which turns an
// element index into the coordinate of a texel's centre. Extents and bounds come slowest first, so
// x is taken from the second entry: min {3, 7} in {256, 512} gives 7.5/512 and 3.5/256. For rank 1
// the y scale is 1 and the y offset 0, without the half texel. The max bounds do not enter the
// values.
TEST(DX9Coordinates, GatherConstants) {
  GPUContextDX9Impl context;
  const int min1[1] = {10};
  const int max1[1] = {20};
  const unsigned extents1[1] = {1024};
  expectFloat4(context.getGatherConstant(1, min1, max1, extents1), 1.0f / 1024, 1, 10.5f / 1024, 0);
  const int min2[2] = {3, 7};
  const int max2[2] = {4, 9};
  const unsigned extents2[2] = {256, 512};
  expectFloat4(context.getGatherConstant(2, min2, max2, extents2), 1.0f / 512, 1.0f / 256,
               7.5f / 512, 3.5f / 256);
  // For rank 3 just the two slowest dimensions are used: min {1, 2, 3} in {16, 8, 4} gives 2.5/8
  // and 1.5/16, and the third entries leave no trace in the result.
  const int min3[3] = {1, 2, 3};
  const int max3[3] = {2, 3, 4};
  const unsigned extents3[3] = {16, 8, 4};
  expectFloat4(context.getGatherConstant(3, min3, max3, extents3), 1.0f / 8, 1.0f / 16, 2.5f / 8,
               1.5f / 16);
}

// The covering triangle is twice as wide and high as the drawn rectangle, so its far vertices hold
// start + 2 * (end - start) and the value reaches `end` at the rectangle's far edge. From 1 to 5
// the far vertex holds 1 + 2 * 4 = 9, and from 4 to -4 it holds 4 - 16 = -12. The output size
// passed in, 77 here, does not affect the values.
TEST(DX9Coordinates, IteratorInterpolantsRunToTwiceTheirRange) {
  GPUContextDX9Impl context;
  GPUInterpolant out;
  const float4 start(1, 2, 3, 4);
  const float4 end(5, 0, 3, -4);
  context.getIteratorInterpolant1D(&start, &end, 77, &out);
  expectFloat4(out.vertices[0], 1, 2, 3, 4);
  expectFloat4(out.vertices[1], 9, -2, 3, -12);
  expectFloat4(out.vertices[2], 1, 2, 3, 4);

  // In two dimensions x advances only towards vertex 1 and y only towards vertex 2: 0.5 + 2 * 1.5
  // = 3.5 and -1 + 2 * 4 = 7. The remaining components are fixed at 0 and 1.
  const float2 start2(0.5f, -1);
  const float2 end2(2, 3);
  context.getIteratorInterpolant2D(&start2, &end2, 7, 9, &out);
  expectFloat4(out.vertices[0], 0.5f, -1, 0, 1);
  expectFloat4(out.vertices[1], 3.5f, -1, 0, 1);
  expectFloat4(out.vertices[2], 0.5f, 7, 0, 1);
}

// The vertices are the same for each region, because clip space runs from -1 to 1 and a triangle
// reaching 3 and -3 covers all of it. Where the draw lands is decided by the rectangle alone,
// whose maxima are exclusive.
TEST(DX9Coordinates, OutputRegionsCoverTheirRectangle) {
  GPUContextDX9Impl context;
  const auto expectRegion = [](const GPURegion& r, std::vector<std::uint32_t> rect) {
    expectFloat4(r.vertices[0], -1, 1, 0.5f, 1);
    expectFloat4(r.vertices[1], 3, 1, 0.5f, 1);
    expectFloat4(r.vertices[2], -1, -3, 0.5f, 1);
    EXPECT_EQ(std::vector<std::uint32_t>({r.minX, r.minY, r.maxX, r.maxY}), rect);
  };
  GPURegion region;
  const int min1[1] = {5};
  const int max1[1] = {17};
  context.domainOutputRegion(nullptr, 1, min1, max1, &region);
  expectRegion(region, {5, 0, 17, 1});
  const int min2[2] = {2, 3};
  const int max2[2] = {6, 9};
  // Bounds are given as rows then columns, the rectangle as x then y, so min {2, 3} and max {6, 9}
  // become x 3 to 9 and y 2 to 6.
  context.domainOutputRegion(nullptr, 2, min2, max2, &region);
  expectRegion(region, {3, 2, 9, 6});
  // Here the arguments run x range, then y range: 1 to 4 and 7 to 8.
  context.rectOutputRegion(nullptr, 1, 4, 7, 8, &region);
  expectRegion(region, {1, 7, 4, 8});
}

TEST_F(DX9ContextTest, DomainInterpolantsSampleATwentiethInsideEachTexel) {
  const TextureHandle t = context->makeTexture(512, 512, vireo::Float1);
  ASSERT_NE(t, nullptr);
  expectFloat4(context->getTextureShapeConstant(t), 512, 512, 0, 0);
  GPUInterpolant out;
  const int min[2] = {0, 0};
  const int max[2] = {512, 512};
  context->domainInterpolant(t, 2, min, max, 512, 512, &out);
  // Direct3D 9 pixel centres lie on whole positions, so without an offset each pixel would sample
  // exactly on the edge between two texels, where rounding could pick the neighbour. A twentieth
  // of a texel moves the sample inside the intended one: pixel i reads at (i + 0.05)/512.
  const float n = 0.05f / 512;
  expectFloat4(out.vertices[0], n, n, 0.5f, 1);
  expectFloat4(out.vertices[1], 2 + n, n, 0.5f, 1);
  expectFloat4(out.vertices[2], n, 2 + n, 0.5f, 1);

  // Rows 100 to 164 and columns 32 to 48.
  const int subMin[2] = {100, 32};
  const int subMax[2] = {164, 48};
  // The output size is passed as width then height, 16 by 64, matching the 16 columns and 64 rows
  // of the view. Its far vertices lie twice those spans from the start, so x ends at 2 * 16/512 +
  // 32/512 plus the offset.
  context->domainInterpolant(t, 2, subMin, subMax, 16, 64, &out);
  expectFloat4(out.vertices[0], 32.0f / 512 + n, 100.0f / 512 + n, 0.5f, 1);
  expectFloat4(out.vertices[1], 2 * 16.0f / 512 + 32.0f / 512 + n, 100.0f / 512 + n, 0.5f, 1);
  expectFloat4(out.vertices[2], 32.0f / 512 + n, 2 * 64.0f / 512 + 100.0f / 512 + n, 0.5f, 1);
  context->destroyTexture(t);
}

TEST_F(DX9ContextTest, ASideOfOneTexelGetsNoOffset) {
  // makeTexture takes width then height, so these are one texel high and one texel wide. On the
  // single-texel side the coordinate runs from 0 with no offset added, while the other side keeps
  // its twentieth of a texel.
  const TextureHandle row = context->makeTexture(100, 1, vireo::Float1);
  const TextureHandle column = context->makeTexture(1, 50, vireo::Float1);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(column, nullptr);
  GPUInterpolant out;
  const int min[1] = {10};
  const int max[1] = {60};
  context->domainInterpolant(row, 1, min, max, 50, 1, &out);
  const float n = 0.05f / 100;
  expectFloat4(out.vertices[0], 0.1f + n, 0, 0.5f, 1);
  expectFloat4(out.vertices[1], 2 * 0.5f + 0.1f + n, 0, 0.5f, 1);
  expectFloat4(out.vertices[2], 0.1f + n, 0, 0.5f, 1);

  // After the output's width and height come the x range and the y range, here 0 to 1 and 0 to 50.
  // The range covers the whole texture on both sides, so both far coordinates are 2, plus the
  // offset in y only.
  context->rectInterpolant(column, 1, 50, 0, 1, 0, 50, &out);
  const float m = 0.05f / 50;
  expectFloat4(out.vertices[0], 0, m, 0.5f, 1);
  expectFloat4(out.vertices[1], 2, m, 0.5f, 1);
  expectFloat4(out.vertices[2], 0, 2 + m, 0.5f, 1);
  context->destroyTexture(row);
  context->destroyTexture(column);
}

TEST_F(DX9ContextTest, RectInterpolantsLogTheTextureSizeAtLevelThree) {
  const TextureHandle t = context->makeTexture(64, 32, vireo::Float4);
  ASSERT_NE(t, nullptr);
  GPUInterpolant out;
  {
    LogCapture log(2);
    context->rectInterpolant(t, 8, 4, 8, 16, 4, 8, &out);
    EXPECT_EQ(log.text(), "");
  }
  {
    LogCapture log(3);
    context->rectInterpolant(t, 8, 4, 8, 16, 4, 8, &out);
    EXPECT_EQ(log.text(), "GPU - texw = 64 texh = 32\n\n");
  }
  expectFloat4(out.vertices[0], 8.0f / 64 + 0.05f / 64, 4.0f / 32 + 0.05f / 32, 0.5f, 1);
  expectFloat4(out.vertices[1], 2 * 8.0f / 64 + 8.0f / 64 + 0.05f / 64, 4.0f / 32 + 0.05f / 32,
               0.5f, 1);
  expectFloat4(out.vertices[2], 8.0f / 64 + 0.05f / 64, 2 * 4.0f / 32 + 4.0f / 32 + 0.05f / 32,
               0.5f, 1);
  context->destroyTexture(t);
}

// ---------------------------------------------------------------------------
// Textures and shaders

TEST_F(DX9ContextTest, MakesTexturesForEveryFormatAndRefusesOthers) {
  // Components the texture really stores. A three-component request is kept in four, which is why
  // the third entry is 4 while getRequestedComponents still answers 3.
  const unsigned components[4] = {1, 2, 4, 4};
  for (unsigned f = 0; f < 4; ++f) {
    const TextureHandle t = context->makeTexture(8, 4, vireo::TextureFormat(f));
    ASSERT_NE(t, nullptr) << f;
    const vireo::DX9Texture* texture = vireo::toDX9Texture(t);
    EXPECT_EQ(texture->getRequestedComponents(), f + 1);
    EXPECT_EQ(texture->getComponents(), components[f]);
    EXPECT_EQ(context->nativeTextureObject(t), texture->getTextureObject());
    context->destroyTexture(t);
  }
  // A null handle must be accepted without effect.
  context->destroyTexture(nullptr);
  EXPECT_FATAL(context->makeTexture(8, 4, vireo::TextureFormat(4)), "dx9runtime",
               "Unknown format for DX9 Texture");
}

TEST_F(DX9ContextTest, CompilesPixelShadersAndReportsAssemblerErrors) {
  EXPECT_NE(context->compilePixelShader("ps_2_0\ndef c0, 1, 2, 3, 4\nmov oC0, c0\n"), nullptr);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(context->compilePixelShader("ps_2_0\nmov oC0, c0\nfrobnicate r0, c0\n"), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The assembler's own report follows, as it wrote it.
  EXPECT_EQ(err,
            "Vireo Runtime (gpu) - Pixel shader failed to compile:\n"
            "line 3: unknown instruction 'frobnicate'");
}

// ---------------------------------------------------------------------------
// Pass operations

TEST_F(DX9ContextTest, SamplerAndTargetIndexesStayInsideTheTables) {
  // Both indexes are the first ones past the end: 15 and 3 are the last valid ones. The handles
  // are null, so the index has to be checked before anything else could go wrong.
  EXPECT_FATAL(context->setPassSampler(16, nullptr), "dx9runtime", "Sampler index out of range");
  EXPECT_FATAL(context->setPassTarget(4, nullptr), "dx9runtime",
               "Render target index out of range");
}

TEST_F(DX9ContextTest, BatchesEndByForgettingTheirBindings) {
  const TextureHandle a = context->makeTexture(4, 4, vireo::Float1);
  const TextureHandle b = context->makeTexture(4, 4, vireo::Float1);
  // Started after the textures are made, so that their creation does not appear among the pass's
  // calls.
  TraceScope trace;
  context->openPassBatch();
  context->setPassSampler(15, a);
  context->setPassTarget(0, b);
  context->setPassTarget(1, a);
  // Clearing reaches the device as a second SetRenderTarget on index 1, which is why that call
  // stands twice in the expected trace. The context's own record of the output stays until
  // closePassBatch.
  context->clearPassTarget(1);
  EXPECT_EQ(context->boundTexture(15), a);
  EXPECT_EQ(context->boundOutput(0), b);
  EXPECT_EQ(context->boundOutput(1), a) << "clearing the device's target keeps the record";
  context->closePassBatch();
  // The whole tables are checked, not just the indexes used above, since a binding left behind
  // would carry a handle into the next batch after its texture is destroyed.
  for (unsigned i = 0; i < vireo::kDX9MaxSamplers; ++i)
    EXPECT_EQ(context->boundTexture(i), nullptr);
  for (unsigned i = 0; i < vireo::kDX9MaxOutputs; ++i) EXPECT_EQ(context->boundOutput(i), nullptr);
  EXPECT_TRUE(
      trace.inOrder({"IDirect3DDevice9::BeginScene", "IDirect3DDevice9::SetTexture 15",
                     "IDirect3DDevice9::SetSamplerState", "IDirect3DDevice9::SetSamplerState",
                     "IDirect3DDevice9::SetRenderTarget 0", "IDirect3DDevice9::SetRenderTarget 1",
                     "IDirect3DDevice9::SetRenderTarget 1", "IDirect3DDevice9::EndScene"}));
  context->destroyTexture(a);
  context->destroyTexture(b);
}

// A draw into columns 1 to 3 and rows 0 to 2 of `target` with `count`
// interpolants whose values are k + 0.25 j in x and 0.5 - k in y at vertex j.
void drawWithInterpolants(GPUContextDX9Impl& context, TextureHandle target, unsigned count) {
  std::vector<GPUInterpolant> interpolants(count);
  for (unsigned k = 0; k < count; ++k) {
    for (unsigned j = 0; j < 3; ++j) {
      // Each interpolant and vertex gets its own value, so a swapped slot shows up: interpolant 1
      // at vertex 2 is (1.5, -0.5, 0.5, 1).
      interpolants[k].vertices[j] = float4(k + 0.25f * j, 0.5f - k, 0.5f, 1);
    }
  }
  GPURegion region;
  context.rectOutputRegion(target, 1, 3, 0, 2, &region);
  context.openPassBatch();
  context.setPassTarget(0, target);
  context.setPassVertexShader(context.copyVertexShader());
  // The shader writes a constant, so the interpolants have no effect on the pixels. Callers look
  // at the vertices or the log, not at the texels.
  context.setPassPixelShader(
      context.compilePixelShader("ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n"));
  context.drawCoveringTriangle(&region, interpolants.data(), count);
  context.closePassBatch();
}

TEST_F(DX9ContextTest, DrawsOneTriangleOfNineFloat4sPerVertex) {
  const TextureHandle target = context->makeTexture(4, 2, vireo::Float4);
  TraceScope trace;
  drawWithInterpolants(*context, target, 2);
  // The viewport is given as x, y, width and height, so columns 1 to 3 and rows 0 to 2 become (1,
  // 0, 2, 2). The vertex buffer must be unlocked before the draw reads it.
  EXPECT_TRUE(
      trace.inOrder({"IDirect3DDevice9::SetViewport (1, 0, 2, 2)", "IDirect3DVertexBuffer9::Lock",
                     "IDirect3DVertexBuffer9::Unlock", "IDirect3DDevice9::SetVertexDeclaration",
                     "IDirect3DDevice9::SetStreamSource", "IDirect3DDevice9::DrawPrimitive"}));
  ASSERT_EQ(trace.trace.vertices.size(), 1u);
  const std::vector<float>& v = trace.trace.vertices[0];
  // A vertex has a fixed size whatever the number of interpolants: one position and eight
  // coordinate slots of four floats, 36 in all. The six unused slots are left unchecked.
  ASSERT_EQ(v.size(), 3u * 36);
  const float positions[3][2] = {{-1, 1}, {3, 1}, {-1, -3}};
  for (unsigned j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    const float* vertex = v.data() + 36 * j;
    EXPECT_EQ(std::vector<float>(vertex, vertex + 4),
              std::vector<float>({positions[j][0], positions[j][1], 0.5f, 1}));
    // Floats 4 to 11 hold the two interpolants one after the other. At vertex 1 they start with
    // 0.25 and 1.25.
    EXPECT_EQ(std::vector<float>(vertex + 4, vertex + 12),
              std::vector<float>({0.25f * j, 0.5f, 0.5f, 1, 1 + 0.25f * j, -0.5f, 0.5f, 1}));
  }
  EXPECT_EQ(vireo::toDX9Texture(target)->getState(), vireo::DX9Texture::TargetNewer);
  context->destroyTexture(target);
}

TEST_F(DX9ContextTest, LevelFourLogsTheRectangleAndEveryVertex) {
  const TextureHandle target = context->makeTexture(4, 2, vireo::Float4);
  // Opened after the texture is made, so the text holds the draw's lines alone. The rectangle is
  // printed half open, and of each position and interpolant only x and y appear.
  LogCapture log(4);
  drawWithInterpolants(*context, target, 2);
  EXPECT_EQ(log.text(),
            "GPU - [ <1, 0>, <3, 2> )\n"
            "v[0] pos=<-1, 1> t0=<0, 0.5> t1=<1, -0.5>\n"
            "v[1] pos=<3, 1> t0=<0.25, 0.5> t1=<1.25, -0.5>\n"
            "v[2] pos=<-1, -3> t0=<0.5, 0.5> t1=<1.5, -0.5>\n");
  context->destroyTexture(target);
}

TEST_F(DX9ContextTest, MoreThanEightInterpolantsAreRefused) {
  const TextureHandle target = context->makeTexture(4, 2, vireo::Float4);
  // Nine is the first count that does not fit the eight coordinate slots of a vertex, so it has to
  // be refused before the vertices are written.
  EXPECT_FATAL(drawWithInterpolants(*context, target, 9), "dx9runtime",
               "Can't have more than 8 texture coordinate interpolators");
  context->destroyTexture(target);
}

// ---------------------------------------------------------------------------
// End to end on the driver

// Streams through the runtime, and copies between their textures.
class DX9RuntimeDrawTest : public DX9RuntimeFixture {};

TEST_F(DX9RuntimeDrawTest, StreamsRoundTripAndCopiesLandOnTheirTexels) {
  struct Case {
    int type;
    std::vector<unsigned> extents;
    unsigned x0, x1, y0, y1;  // the copied rectangle
  };
  const Case cases[] = {
      {1, {16, 16}, 0, 16, 0, 16}, {1, {16, 16}, 3, 11, 5, 9}, {4, {8, 32}, 30, 32, 1, 7},
      {2, {40}, 7, 33, 0, 1},      {3, {5, 7}, 1, 6, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("float" + std::to_string(c.type) + " " + std::to_string(c.x0) + ".." +
                 std::to_string(c.x1) + " x " + std::to_string(c.y0) + ".." + std::to_string(c.y1));
    StreamPtr from = stream({c.type}, c.extents);
    StreamPtr to = stream({c.type}, c.extents);
    const std::size_t n = from->getElementCount() * c.type;
    const std::vector<float> source = pattern(n, 1);
    // The destination starts with different contents, so a texel the copy missed and one it should
    // not have touched both show up in the comparison.
    const std::vector<float> old = pattern(n, -1000);
    from->writeFromHost(source.data());
    to->writeFromHost(old.data());
    std::vector<float> back(n, 0);
    // The plain round trip is checked first, so that a mismatch after the draw points to the copy
    // and not to the transfers.
    from->readToHost(back.data());
    EXPECT_EQ(back, source);

    testing_support::drawCopy(*context, texture(*from), texture(*to), c.x0, c.x1, c.y0, c.y1);
    to->readToHost(back.data());
    // Extents are slowest first, so the width is the last one. A rank 1 stream is a single row,
    // and its case copies y 0 to 1.
    const unsigned width = c.extents.size() == 1 ? c.extents[0] : c.extents[1];
    std::vector<float> expected = old;
    for (unsigned y = c.y0; y < c.y1; ++y) {
      for (unsigned x = c.x0; x < c.x1; ++x) {
        for (int i = 0; i < c.type; ++i) {
          // Index of float i of texel (x, y) in row order. In the 5 x 7 float3 case, texel (1, 2)
          // starts at (2 * 7 + 1) * 3 = 45.
          const std::size_t at = (static_cast<std::size_t>(y) * width + x) * c.type + i;
          expected[at] = source[at];
        }
      }
    }
    EXPECT_EQ(back, expected);
  }
}

// ---------------------------------------------------------------------------
// Waiting for the device

// A context on a device that queues: each draw keeps the modelled device
// busy 2 ms, while the call returns at once.
class DX9FinishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IDirect3DDevice9* device = makeDevice();
    ASSERT_NE(device, nullptr) << "no Direct3D 9 device could be made";
    // The queueing device wraps the real one and is what the context is initialised with, so the
    // context's draws, queries and polls all pass through the model.
    queueing = std::make_unique<QueueingDevice>(device, std::chrono::milliseconds(2));
    context = std::make_unique<GPUContextDX9Impl>();
    ASSERT_TRUE(context->initialize(queueing.get()));
  }
  // The context is released while the device it was initialised with still exists. GoogleTest
  // calls this after a failed SetUp too, when the pointer may be null and reset does nothing.
  void TearDown() override { context.reset(); }

  void drawCopies(int count) {
    const TextureHandle from = context->makeTexture(8, 8, vireo::Float1);
    const TextureHandle to = context->makeTexture(8, 8, vireo::Float1);
    // Each copy adds 2 ms of modelled work without waiting for it, so five leave the device busy
    // for about 10 ms after the calls return.
    for (int i = 0; i < count; ++i) testing_support::drawCopy(*context, from, to, 0, 8, 0, 8);
    context->destroyTexture(from);
    context->destroyTexture(to);
  }

  std::unique_ptr<QueueingDevice> queueing;  // outlives the context
  std::unique_ptr<GPUContextDX9Impl> context;
};

TEST_F(DX9FinishTest, ReturnsOnlyWhenTheQueuedDrawsAreDone) {
  drawCopies(5);
  const auto idle = queueing->idleAt();
  // Guards the test itself: if making the calls took longer than the modelled work, the device
  // would already be idle and finish() would have nothing to wait for.
  ASSERT_GT(idle, std::chrono::steady_clock::now()) << "the draws took longer than the model";
  const int pollsBefore = queueing->polls();
  context->finish();
  EXPECT_GE(std::chrono::steady_clock::now(), idle);
  // The query said "not yet" and was polled again.
  EXPECT_GE(queueing->polls(), pollsBefore + 2);

  // One query serves every draw and wait; with the device idle a wait is
  // one poll.
  const int polls = queueing->polls();
  context->finish();
  EXPECT_EQ(queueing->polls(), polls + 1);
  EXPECT_EQ(queueing->queriesCreated(), 1);
}

TEST_F(DX9ContextTest, EachDrawIsHandedToTheDriverAndFinishWaitsOnAnEventQuery) {
  const TextureHandle from = context->makeTexture(8, 8, vireo::Float1);
  const TextureHandle to = context->makeTexture(8, 8, vireo::Float1);
  TraceScope trace;
  testing_support::drawCopy(*context, from, to, 0, 8, 0, 8);
  context->finish();
  // The draw itself creates, issues and polls the query before the scene ends, which hands the
  // work to the driver. finish() then issues and polls the same query again, so CreateQuery
  // appears once.
  EXPECT_TRUE(trace.inOrder({"IDirect3DDevice9::DrawPrimitive", "IDirect3DDevice9::CreateQuery",
                             "IDirect3DQuery9::Issue", "IDirect3DQuery9::GetData",
                             "IDirect3DDevice9::EndScene", "IDirect3DQuery9::Issue",
                             "IDirect3DQuery9::GetData"}));
  EXPECT_EQ(trace.count("IDirect3DDevice9::CreateQuery"), 1u);
  context->destroyTexture(from);
  context->destroyTexture(to);
}

TEST_F(DX9FinishTest, AFailingOrLostDeviceIsFatal) {
  struct Case {
    // Selects which of the modelled device's calls is made to fail, so one loop can cover
    // creating, issuing and polling.
    HRESULT QueueingDevice::*answer;
    HRESULT code;
    const char* message;
  };
  const Case cases[] = {
      {&QueueingDevice::createQueryAnswer, D3DERR_NOTAVAILABLE, "CreateQuery failed"},
      {&QueueingDevice::issueAnswer, D3DERR_INVALIDCALL, "Issuing the event query failed"},
      {&QueueingDevice::getDataAnswer, D3DERR_DEVICELOST,
       "Device lost while waiting for the GPU to finish"},
      {&QueueingDevice::getDataAnswer, E_FAIL, "Waiting for the GPU to finish failed"},
  };
  // The first draw already makes, issues and polls the query.
  for (const Case& c : cases) {
    // Each case needs a first draw, because the query is created just once. This is why the
    // successful draw comes after the loop, and why the answer is set back to D3D_OK each time: a
    // failure left in place would stop the next case at the wrong call.
    SCOPED_TRACE(c.message);
    (*queueing).*c.answer = c.code;
    EXPECT_FATAL(drawCopies(1), "dx9runtime", c.message);
    (*queueing).*c.answer = D3D_OK;
  }
  // A wait fails alike.
  drawCopies(1);
  // Set after a draw that succeeded, so the query already exists and the failure comes from the
  // poll inside finish().
  queueing->getDataAnswer = D3DERR_DEVICELOST;
  EXPECT_FATAL(context->finish(), "dx9runtime", "Device lost while waiting for the GPU to finish");
}

}  // namespace
