// Helpers shared by the Direct3D 9 back end's tests on the platform's
// Direct3D 9 stand-in and the machine's OpenGL driver: devices and contexts
// on adapters with chosen settings, the stand-in's call record, the runtime
// with its streams, and copies drawn with the passthrough shaders.
#ifndef KESTREL_TESTS_GPU_DX9_DX9TESTING_H
#define KESTREL_TESTS_GPU_DX9_DX9TESTING_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9/d3d9.h"
#include "runtime/gpu/dx9/dx9runtime.h"
#include "tests/support/streams.h"

namespace testing_support {

// A device of the stand-in made as the back end makes its own, on an
// adapter with the given settings; the caller owns the reference. Null when
// the machine has no OpenGL.
IDirect3DDevice9* makeDevice(const kestrel_platform::D3D9AdapterSettings& settings = {});

// A context on a device of the given adapter; null when either cannot be
// made.
std::unique_ptr<vireo::GPUContextDX9Impl> makeContext(
    const kestrel_platform::D3D9AdapterSettings& settings = {});

// Records the stand-in's calls while in scope.
class TraceScope {
 public:
  TraceScope() { kestrel_platform::setD3D9Trace(&trace); }
  ~TraceScope() { kestrel_platform::setD3D9Trace(nullptr); }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  // How many calls are exactly `call`.
  std::size_t count(const std::string& call) const;
  // How many calls start with `prefix`.
  std::size_t countStarting(const std::string& prefix) const;
  // Whether `calls` appear in this order (other calls may come between).
  bool inOrder(const std::vector<std::string>& calls) const;

  kestrel_platform::D3D9Trace trace;
};

// Draws texels x0..x1, y0..y1 of `from` into the same texels of `to` with
// the passthrough shaders, in a batch of its own.
void drawCopy(vireo::GPUContextDX9Impl& context, vireo::TextureHandle from, vireo::TextureHandle to,
              unsigned x0, unsigned x1, unsigned y0, unsigned y1);

// Tests through the back end's runtime, started on a window and device of
// its own.
class DX9RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // A stream with one field per entry of `types` (1 to 4 floats each).
  StreamPtr stream(const std::vector<int>& types, const std::vector<unsigned>& extents);
  // The texture holding field `field` of a GPU stream.
  static vireo::TextureHandle texture(vireo::Stream& s, unsigned field = 0);

  std::unique_ptr<vireo::GPURuntimeDX9> runtime;
  vireo::GPUContextDX9Impl* context = nullptr;
};

}  // namespace testing_support

#endif  // KESTREL_TESTS_GPU_DX9_DX9TESTING_H
