/*
 * Makes one square stream per call and times kIterations copies of it in a single direction, with
 * the region opened by startTimer and closed by the report call.
 */
#include "bench/transfertests.h"

#include "bench/progress.h"
#include "vireo/vxr.h"

namespace kestrel {
namespace {

// Field lists for makeStream: one field per element, with -1 ending the list.
const int kFloatType[] = {vireo::ElemFloat, -1};
const int kFloat4Type[] = {vireo::ElemFloat4, -1};

}  // namespace

Measurement runTransferTest(const BenchTest& test, const HostBuffers& buffers, bool check) {
  vireo::StreamHandle s;
  vireo::makeStream(s, test.float4 ? kFloat4Type : kFloatType, test.extent, test.extent, -1);
  const void* source = test.float4 ? buffers.float4Source : buffers.floatSource;
  void* result = test.float4 ? buffers.float4Result : buffers.floatResult;
  Measurement m;
  if (test.shape == Shape::Download) {
    startTimer();
    for (int i = 0; i < kIterations; ++i) {
      s.writeFromHost(source);
      noteIteration(i);
    }
    // Reporting waits for the device and then reads the counter, so the check's read-back has to
    // follow it or its cost would count in the rate.
    m = reportBandwidth(test.label, test.units, kIterations);
    if (check) s.readToHost(result);
  } else {
    // Unchecked, the stream is read without ever having been written.
    if (check) s.writeFromHost(source);
    startTimer();
    for (int i = 0; i < kIterations; ++i) {
      s.readToHost(result);
      noteIteration(i);
    }
    m = reportBandwidth(test.label, test.units, kIterations);
  }
  return m;
}

}  // namespace kestrel
