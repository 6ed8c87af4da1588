// Kestrel: a fixed sequence of timed stream transfers and kernel runs.
#include <cstdio>
#include <cstdlib>

#include "bench/buffers.h"
#include "bench/kerneltests.h"
#include "bench/transfertests.h"

int main() {
  std::printf("Kestrel by Quillon ver.0.01 2006/05/01\n\n");

  // Never initialised: no test looks at the values.
  kestrel::HostBuffers buffers;
  buffers.floatSource = std::malloc(kestrel::kFloatBufferBytes);
  buffers.float4Source = std::malloc(kestrel::kFloat4BufferBytes);
  buffers.floatResult = std::malloc(kestrel::kFloatBufferBytes);
  buffers.float4Result = std::malloc(kestrel::kFloat4BufferBytes);
  if (!buffers.floatSource || !buffers.float4Source || !buffers.floatResult ||
      !buffers.float4Result) {
    std::fprintf(stderr, "Kestrel: unable to allocate the host buffers\n");
    return 1;
  }

  kestrel::runTransferTests(buffers);
  kestrel::runKernelTests(buffers);

  std::free(buffers.float4Result);
  std::free(buffers.floatResult);
  std::free(buffers.float4Source);
  std::free(buffers.floatSource);
  return 0;
}
