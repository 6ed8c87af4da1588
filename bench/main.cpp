// Kestrel: a fixed sequence of timed stream transfers and kernel runs.
#include <cstdio>
#include <cstdlib>

#include "bench/buffers.h"
#include "bench/kerneltests.h"
#include "bench/output.h"
#include "bench/transfertests.h"

int main() {
  // Every line is written through as it is printed (an interrupted run keeps
  // what it printed); a write that fails ends the run with a message.
  kestrel::Output& out = kestrel::standardOutput();
  if (!out.print("Kestrel by Quillon ver.0.01 2006/05/01\n\n")) kestrel::exitOnOutputFailure(out);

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
  // Closing standard output is the last chance to see a failed write.
  if (!out.close()) kestrel::exitOnOutputFailure(out);
  return 0;
}
