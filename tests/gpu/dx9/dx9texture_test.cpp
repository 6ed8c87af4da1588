// Textures of the Direct3D 9 back end on the platform's Direct3D 9 stand-in
// and the machine's OpenGL driver: formats, the state machine between render
// target and system surface (seen in the stand-in's call record), the texel
// layout of transfers, release order and the
// destructor's log line, and streams through the GPU runtime: the rows a
// translated transfer locks, and domain views written after a draw. (Whole
// streams, multi-field streams and views on their own run for every GPU back
// end in the conformance tests.)
#include "runtime/gpu/dx9/dx9texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "runtime/gpu/dx9/dx9runtime.h"
#include "runtime/gpu/gpustream.h"
#include "tests/gpu/domaincases.h"
#include "tests/gpu/dx9/dx9testing.h"
#include "tests/support/logcapture.h"
#include "tests/support/streams.h"
#include "tests/support/testing.h"

namespace {

using testing_support::domainIndices;
using testing_support::domainView;
using testing_support::DX9RuntimeFixture;
using testing_support::LogCapture;
using testing_support::makeContext;
using testing_support::pattern;
using testing_support::sameBits;
using testing_support::StreamPtr;
using testing_support::TraceScope;
using vireo::DX9Texture;
using vireo::GPUContextDX9Impl;
using vireo::TextureHandle;

// The variable exists only for its initializer, which registers the environment before main runs
// the tests. GoogleTest takes ownership of the environment, so it is not deleted here.
const auto* const gDeathTestStyle =
    ::testing::AddGlobalTestEnvironment(new testing_support::ThreadsafeDeathTests);

// ---------------------------------------------------------------------------
// Pure logic

TEST(DX9TextureFormats, OneFormatPerComponentCountButThree) {
  EXPECT_EQ(vireo::dx9FloatFormat(1), D3DFMT_R32F);
  EXPECT_EQ(vireo::dx9FloatFormat(2), D3DFMT_G32R32F);
  // Direct3D 9 has no format of three 32-bit floats, so 3 gets the same answer as the counts 0 and
  // 5, which lie outside the range.
  EXPECT_EQ(vireo::dx9FloatFormat(3), D3DFMT_UNKNOWN);
  EXPECT_EQ(vireo::dx9FloatFormat(4), D3DFMT_A32B32G32R32F);
  EXPECT_EQ(vireo::dx9FloatFormat(0), D3DFMT_UNKNOWN);
  EXPECT_EQ(vireo::dx9FloatFormat(5), D3DFMT_UNKNOWN);
}

// ---------------------------------------------------------------------------
// Creation and formats

TEST(DX9TextureCreation, TakesTheFirstSupportedFormatFromTheRequestedCountUp) {
  // One adapter and one request: the formats the adapter refuses, the component count asked for,
  // and the format and component count the texture should end up with.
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
  // Each case gets an adapter and context of its own, so one case's refused formats cannot affect
  // the next. For example, with R32F and G32R32F refused, a request for 1 passes over 2, finds no
  // format for 3 and ends at four components.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kestrel_platform::D3D9AdapterSettings settings;
    settings.refusedFormats = c.refused;
    const auto context = makeContext(settings);
    ASSERT_NE(context, nullptr);
    ::testing::internal::CaptureStderr();
    // Only the creation runs while stderr is captured, so the comparisons below see its output and
    // not that of making the device.
    DX9Texture* texture = DX9Texture::create(context.get(), 16, 8, c.requested);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.format == D3DFMT_UNKNOWN) {
      EXPECT_EQ(texture, nullptr);
      EXPECT_EQ(err,
                "Vireo Runtime (gpu) - Could not find supported floating-point texture "
                "format.\n");
      // There is no texture to inspect or delete in this case.
      continue;
    }
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(err, "");
    EXPECT_EQ(texture->getFormat(), c.format);
    EXPECT_EQ(texture->getComponents(), c.components);
    // The requested count stays beside the real one: a float3 texture reports 3 here and 4 from
    // getComponents. Transfers need both, to know how many floats of a texel belong to the stream.
    EXPECT_EQ(texture->getRequestedComponents(), c.requested);
    EXPECT_EQ(texture->getWidth(), 16u);
    EXPECT_EQ(texture->getHeight(), 8u);
    EXPECT_EQ(texture->getState(), DX9Texture::InStep);
    // The test owns the raw pointer, and deletes it while the context declared in this iteration
    // is still alive.
    delete texture;
  }
}

// Gives each test a fresh context on an adapter with default settings. Textures from make are raw
// pointers, so each test deletes them or passes them to destroyTexture before it ends.
class DX9TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = makeContext();
    ASSERT_NE(context, nullptr) << "no Direct3D 9 device could be made";
  }
  DX9Texture* make(unsigned width, unsigned height, unsigned components) {
    // The cast relies on the formats being numbered from 0 in order of component count, so 1
    // component becomes 0 and 4 become 3. A count of 0 would wrap around, so callers pass 1 to 4.
    return vireo::toDX9Texture(
        context->makeTexture(width, height, vireo::TextureFormat(components - 1)));
  }
  std::unique_ptr<GPUContextDX9Impl> context;
};

TEST_F(DX9TextureTest, DestructionLogsAndReleasesTheSystemSurfaceFirst) {
  // The two levels lie on either side of the threshold: the line is expected at 2 and not at 1,
  // while the releases must be the same at both.
  for (int level : {1, 2}) {
    DX9Texture* texture = make(4, 4, 1);
    ASSERT_NE(texture, nullptr);
    std::string logged;
    // Starts after the texture was made, so the counts of exactly one release below cover the
    // destruction alone.
    TraceScope trace;
    {
      LogCapture log(level);
      delete texture;
      // The text has to be taken while the capture is still in scope; the check comes after it.
      logged = log.text();
    }
    EXPECT_EQ(logged, level >= 2 ? "GPU - ~DX9Texture\n" : "") << level;
    // Both surfaces go before the texture, and the device reference goes last.
    EXPECT_TRUE(trace.inOrder({"SystemSurface::Release", "TargetSurface::Release",
                               "IDirect3DTexture9::Release", "IDirect3DDevice9::Release"}));
    EXPECT_EQ(trace.count("SystemSurface::Release"), 1u);
    EXPECT_EQ(trace.count("TargetSurface::Release"), 1u);
  }
}

// A float3 field lives in four-component texels: the fourth float is never
// the stream's.
TEST_F(DX9TextureTest, Float3FieldsMoveTwelveBytesOfEachTexel) {
  // Three texels by two rows, at four floats a texel, gives the twelve floats per row that are
  // filled below.
  DX9Texture* texture = make(3, 2, 3);
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->getComponents(), 4u);
  IDirect3DSurface9* surface = texture->getSystemSurface();
  D3DLOCKED_RECT locked;
  ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
  for (unsigned y = 0; y < 2; ++y) {
    // Rows are stepped by Pitch in bytes, as a locked surface may have padding after each row;
    // stepping by the width would then land in the wrong place.
    float* row = reinterpret_cast<float*>(static_cast<char*>(locked.pBits) + y * locked.Pitch);
    // Marks every float, the fourth of each texel included, so that a write touching more than its
    // twelve bytes shows up.
    std::fill(row, row + 12, 99.0f);
  }
  ASSERT_EQ(surface->UnlockRect(), D3D_OK);

  const std::vector<float> data = pattern(6 * 3, 1);
  // Bounds and extents put the slowest dimension first: {2, 3} is two rows of three elements, the
  // reverse of the (3, 2) given to make. The upper bound is exclusive.
  const int min[2] = {0, 0};
  const int max[2] = {2, 3};
  const unsigned extents[2] = {2, 3};
  context->writeTexels(vireo::toTextureHandle(texture), data.data(), 12, 6, 2, min, max, extents,
                       false);
  // The write stopped at the system surface, so the lock below sees its result directly, with no
  // copy from the target in between.
  EXPECT_EQ(texture->getState(), DX9Texture::SystemCopyNewer);

  ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (unsigned y = 0; y < 2; ++y) {
    const float* row =
        reinterpret_cast<const float*>(static_cast<char*>(locked.pBits) + y * locked.Pitch);
    for (unsigned x = 0; x < 3; ++x) {
      const float* texel = row + 4 * x;
      // Elements are packed row by row in host memory: texel x = 1, y = 1 is element 3 * 1 + 1 =
      // 4, whose floats start at index 12.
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
  // The blocks below share this texture, and each relies on the state it sets up or inherits. A
  // block that needs the target to be newer marks it so first, because the block before may have
  // left the system copy newer.
  DX9Texture* texture = make(8, 8, 1);
  ASSERT_NE(texture, nullptr);
  const TextureHandle handle = vireo::toTextureHandle(texture);
  std::vector<float> data = pattern(64, 3);
  const int wholeMin[2] = {0, 0};
  const int wholeMax[2] = {8, 8};
  // Rows 2 to 3 and columns 2 to 5, so 2 * 4 = 8 elements. As a rectangle of left, top, right,
  // bottom this is (2, 2, 6, 4), the text looked for in the record below.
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
    // The first refresh brought both sides in step, so the second finds nothing to copy and the
    // count stays at one.
    context->refreshTexture(handle);
    EXPECT_EQ(trace.count(upload), 1u);
    EXPECT_EQ(texture->getState(), DX9Texture::InStep);
  }
  {
    SCOPED_TRACE("two reads after a draw");
    // Sets the state a draw would leave, without drawing; it comes before the trace so that only
    // the transfers are recorded.
    texture->markTargetNewer();
    TraceScope trace;
    context->readTexels(handle, data.data(), 4, 64, 2, wholeMin, wholeMax, extents, false);
    context->readTexels(handle, data.data(), 4, 8, 2, partMin, partMax, extents, false);
    EXPECT_EQ(trace.count(download), 1u);
    // Flags 16 is D3DLOCK_READONLY. The download must come before the first lock, or the read
    // would return texels from before the draw; the second read finds the sides in step and only
    // locks.
    EXPECT_TRUE(trace.inOrder({download, "SystemSurface::LockRect (0, 0, 8, 8) flags 16",
                               "SystemSurface::LockRect (2, 2, 6, 4) flags 16"}));
    EXPECT_EQ(texture->getState(), DX9Texture::InStep);
  }
  {
    SCOPED_TRACE("a partial write after a draw");
    texture->markTargetNewer();
    TraceScope trace;
    context->writeTexels(handle, data.data(), 4, 8, 2, partMin, partMax, extents, false);
    // The download has to come first although this is a write: the system copy becomes the newer
    // side as a whole, so texels outside the part would otherwise go back to their values from
    // before the draw at the next upload.
    EXPECT_TRUE(trace.inOrder({download, "SystemSurface::LockRect (2, 2, 6, 4) flags 0"}));
    EXPECT_EQ(texture->getState(), DX9Texture::SystemCopyNewer);
  }
  {
    SCOPED_TRACE("a whole write after a draw");
    texture->markTargetNewer();
    TraceScope trace;
    context->writeTexels(handle, data.data(), 4, 64, 2, wholeMin, wholeMax, extents, false);
    // Every texel is about to be overwritten, so fetching the drawn ones would be wasted work.
    EXPECT_EQ(trace.count(download), 0u);
    EXPECT_EQ(trace.count("SystemSurface::LockRect (0, 0, 8, 8) flags 0"), 1u);
    EXPECT_EQ(texture->getState(), DX9Texture::SystemCopyNewer);
  }
  {
    SCOPED_TRACE("an empty domain");
    TraceScope trace;
    // Row range 2 to 2 holds no elements although the column range 2 to 4 is not empty. With
    // nothing to move, the null data pointers must never be reached and no lock is taken.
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
  // The 20 elements of 8 bytes need 40 floats, so the 64 here are enough and only the range can be
  // at fault: 90 to 110 runs past the 100 texels of the row.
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

class DX9StreamTest : public DX9RuntimeFixture {
 protected:
  static vireo::GPUStream& gpu(vireo::Stream& s) { return static_cast<vireo::GPUStream&>(s); }
  // Draws the whole of `from` into `to` with the passthrough shaders.
  void copyWhole(vireo::Stream& from, vireo::Stream& to) {
    // Covers the full texture, which for a translated stream can include texels past the last
    // element.
    testing_support::drawCopy(*context, texture(from), texture(to), 0,
                              gpu(from).getTextureWidth(), 0, gpu(from).getTextureHeight());
  }
};

// (Rank 3 keeps the 3000 elements translated whatever the device's limit.)
TEST_F(DX9StreamTest, A3000ElementStreamLocksRows0To46AndMovesExactly3000Elements) {
  StreamPtr s = stream({1}, {1, 1, 3000});
  ASSERT_TRUE(gpu(*s).usesAddressTranslation());
  ASSERT_EQ(gpu(*s).getTextureWidth(), 64u);
  const std::vector<float> data = pattern(3000, 5);
  std::vector<float> back(3001, -9);
  // One trace serves the whole test, so later checks either name a rectangle not locked before or
  // compare with an earlier count.
  TraceScope trace;
  s->writeFromHost(data.data());
  s->readToHost(back.data());
  // 3000 elements at 64 a row fill 46 rows and 56 texels of the next, so 47 rows are locked. The
  // rectangle spans the full width, which takes in 8 texels past the last element; the extra float
  // in the buffer shows that they are not copied out.
  EXPECT_TRUE(trace.inOrder({"SystemSurface::LockRect (0, 0, 64, 47) flags 0",
                             "SystemSurface::LockRect (0, 0, 64, 47) flags 16"}));
  EXPECT_TRUE(sameBits(std::vector<float>(back.begin(), back.end() - 1), data));
  EXPECT_EQ(back.back(), -9) << "nothing past the 3000th element";

  StreamPtr part = domainView(*s, {0, 0, 70}, {1, 1, 80});
  std::vector<float> ten(10, 0);
  part->readToHost(ten.data());
  // Element 70 is 64 + 6, so column 6 of row 1, and the exclusive end 80 is column 16 of the same
  // row. The lock covers just those ten texels.
  EXPECT_EQ(trace.count("SystemSurface::LockRect (6, 1, 16, 2) flags 16"), 1u);
  EXPECT_TRUE(sameBits(ten, std::vector<float>(data.begin() + 70, data.begin() + 80)));

  // An empty view moves nothing, even translated.
  StreamPtr empty = domainView(*s, {0, 0, 5}, {1, 1, 5});
  // Earlier transfers have already left locks in the record, so the check is that this number does
  // not grow.
  const std::size_t locks = trace.countStarting("SystemSurface::LockRect");
  empty->readToHost(ten.data());
  empty->writeFromHost(ten.data());
  EXPECT_EQ(trace.countStarting("SystemSurface::LockRect"), locks);
}

// Each case writes the whole stream, then the view, after a draw into the
// stream: texels outside the view keep the drawn values.
TEST_F(DX9StreamTest, DomainViewsMoveOnlyTheirElementsAfterADraw) {
  for (const testing_support::DomainCase& c : testing_support::domainCases()) {
    // Types 1 and 4 can fill their texels, while 3 leaves a fourth float over, so the packed and
    // the skipping copies both run.
    for (int type : {1, 3, 4}) {
      SCOPED_TRACE(std::string(c.name) + " float" + std::to_string(type));
      StreamPtr source = stream({type}, c.extents);
      StreamPtr whole = stream({type}, c.extents);
      StreamPtr part = domainView(*whole, c.min, c.max);
      const std::size_t n = whole->getElementCount();
      const std::vector<std::size_t> indices = domainIndices(c.extents, c.min, c.max);

      const std::vector<float> drawn = pattern(n * type, 2);
      source->writeFromHost(drawn.data());
      const std::vector<float> old = pattern(n * type, -50);
      // Gives the stream values that the draw then replaces. If the view's write skipped the
      // download, these would turn up outside the view instead of the drawn ones.
      whole->writeFromHost(old.data());
      copyWhole(*source, *whole);
      // Without this state the check below would prove nothing, since the system copy would
      // already be current.
      ASSERT_EQ(vireo::toDX9Texture(texture(*whole))->getState(), DX9Texture::TargetNewer);

      const std::vector<float> fresh = pattern(indices.size() * type, -100);
      testing_support::expectViewWriteKeepsTheRest(*whole, *part, indices, type, drawn, fresh);
    }
  }
}

}  // namespace
