#include "bench/transfertests.h"

#include "bench/timing.h"
#include "vireo/vxr.h"

namespace kestrel {
namespace {

const int kFloatType[] = {vireo::ElemFloat, -1};
const int kFloat4Type[] = {vireo::ElemFloat4, -1};

enum class Shape { Download, Readback };

struct TransferTest {
  const char* label;
  bool float4;
  int extent;
  Shape shape;
};

constexpr TransferTest kTests[] = {
    {"download  (float : 512x 512)", false, 512, Shape::Download},
    {"download  (float4: 512x 512)", true, 512, Shape::Download},
    {"download  (float :1024x1024)", false, 1024, Shape::Download},
    {"download  (float4:1024x1024)", true, 1024, Shape::Download},
    {"readback  (float : 512x 512)", false, 512, Shape::Readback},
    {"readback  (float4: 512x 512)", true, 512, Shape::Readback},
    {"readback  (float :1024x1024)", false, 1024, Shape::Readback},
    {"readback  (float4:1024x1024)", true, 1024, Shape::Readback},
};

void runTransferTest(const TransferTest& test, const HostBuffers& buffers) {
  vireo::StreamHandle s;
  vireo::makeStream(s, test.float4 ? kFloat4Type : kFloatType, test.extent, test.extent, -1);
  // Bytes of one stream.
  const int units = test.extent * test.extent * 4 * (test.float4 ? 4 : 1);
  if (test.shape == Shape::Download) {
    const void* source = test.float4 ? buffers.float4Source : buffers.floatSource;
    startTimer();
    for (int i = 0; i < kIterations; ++i) s.writeFromHost(source);
  } else {
    // The stream is read without ever having been written.
    void* result = test.float4 ? buffers.float4Result : buffers.floatResult;
    startTimer();
    for (int i = 0; i < kIterations; ++i) s.readToHost(result);
  }
  reportBandwidth(test.label, units, kIterations);
}

}  // namespace

void runTransferTests(const HostBuffers& buffers) {
  for (const TransferTest& test : kTests) runTransferTest(test, buffers);
}

}  // namespace kestrel
