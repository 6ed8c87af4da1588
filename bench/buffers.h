// The four host buffers every test moves data through.
#ifndef KESTREL_BENCH_BUFFERS_H
#define KESTREL_BENCH_BUFFERS_H

#include <cstddef>

namespace kestrel {

constexpr std::size_t kFloatBufferBytes = 4u << 20;    // 1024x1024 floats
constexpr std::size_t kFloat4BufferBytes = 16u << 20;  // 1024x1024 float4s
constexpr int kIterations = 1024;

struct HostBuffers {
  void* floatSource;
  void* float4Source;
  void* floatResult;
  void* float4Result;
};

}  // namespace kestrel

#endif  // KESTREL_BENCH_BUFFERS_H
