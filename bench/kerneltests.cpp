/*
 * Times kernels over square streams, with the host transfers that the test's shape puts inside the
 * loop. Each run makes its own streams, starts the timer, loops kIterations times, reports, and
 * only then does any remaining readback.
 */
#include "bench/kerneltests.h"

#include "bench/progress.h"
#include "vireo/vxr.h"

namespace kestrel {
namespace {

const int kFloatType[] = {vireo::ElemFloat, -1};
const int kFloat4Type[] = {vireo::ElemFloat4, -1};

}  // namespace

// The host buffers limit extent to 1024: a 1024x1024 float4 stream takes 16 MiB, all of
// float4Source.
Measurement runKernelTest(const BenchTest& test, const HostBuffers& buffers, bool check) {
  const int* type = test.float4 ? kFloat4Type : kFloatType;
  const void* source = test.float4 ? buffers.float4Source : buffers.floatSource;
  void* result = test.float4 ? buffers.float4Result : buffers.floatResult;
  // Declared in this order so that `out` is released before `in`.
  vireo::StreamHandle in;
  vireo::makeStream(in, type, test.extent, test.extent, -1);
  vireo::StreamHandle out;
  vireo::makeStream(out, type, test.extent, test.extent, -1);

  switch (test.shape) {
    case Shape::Op:
      // Uploaded once, before the timer starts, so that the loop holds kernel calls alone.
      in.writeFromHost(source);
      startTimer();
      for (int i = 0; i < kIterations; ++i) {
        test.kernel(in, out);
        noteIteration(i);
      }
      break;
    case Shape::Dor:
      startTimer();
      for (int i = 0; i < kIterations; ++i) {
        in.writeFromHost(source);
        test.kernel(in, out);
        out.readToHost(result);
        noteIteration(i);
      }
      break;
    case Shape::Do:
      startTimer();
      for (int i = 0; i < kIterations; ++i) {
        in.writeFromHost(source);
        test.kernel(in, out);
        noteIteration(i);
      }
      break;
    default:
      break;
  }
  const Measurement m = test.report == Report::Bandwidth
                            ? reportBandwidth(test.label, test.units, kIterations)
                            : reportOps(test.label, test.units, kIterations);
  // Read after the report, so that this transfer stays out of the figure. Dor has already read its
  // result in the loop; an unchecked Do leaves the result buffer untouched.
  if (test.shape == Shape::Op || (check && test.shape == Shape::Do)) out.readToHost(result);
  return m;
}

void runKernelTest(int number, const HostBuffers& buffers) {
  for (const BenchTest& test : benchTests()) {
    // Transfer shapes have no loop in the switch above, so they are kept out here.
    const bool transfer = test.shape == Shape::Download || test.shape == Shape::Readback;
    if (test.number == number && !transfer) runKernelTest(test, buffers, false);
  }
}

}  // namespace kestrel
