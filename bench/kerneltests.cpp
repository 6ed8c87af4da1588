#include "bench/kerneltests.h"

#include <iterator>

#include "bench/kernels.h"
#include "bench/timing.h"
#include "vireo/vxr.h"

namespace kestrel {
namespace {

const int kFloatType[] = {vireo::ElemFloat, -1};
const int kFloat4Type[] = {vireo::ElemFloat4, -1};

enum class Shape {
  Op,   // "opb" and "op": kernel calls alone; the input written before, the
        // output read after the timed loop
  Dor,  // write the input, call, read the output, all timed
  Do,   // write the input and call; the output is never read
};

enum class Report { Bandwidth, Ops };

struct KernelTest {
  const char* label;
  bool float4;
  int extent;
  Shape shape;
  BenchKernel kernel;
  Report report;
  int units;  // bytes of one stream, or elements x components x operations
};

constexpr KernelTest kTests[] = {
    {"opb_copy  (float : 512x 512)", false, 512, Shape::Op, copy_float, Report::Bandwidth, 1048576},
    {"opb_copy  (float4: 512x 512)", true, 512, Shape::Op, copy_float4, Report::Bandwidth, 4194304},
    {"opb_copy  (float :1024x1024)", false, 1024, Shape::Op, copy_float, Report::Bandwidth, 4194304},
    {"opb_copy  (float4:1024x1024)", true, 1024, Shape::Op, copy_float4, Report::Bandwidth, 16777216},
    {"dor_copy  (float : 512x 512)", false, 512, Shape::Dor, copy_float, Report::Bandwidth, 1048576},
    {"dor_copy  (float4: 512x 512)", true, 512, Shape::Dor, copy_float4, Report::Bandwidth, 4194304},
    {"dor_16ops (float : 512x 512)", false, 512, Shape::Dor, ops16_float, Report::Bandwidth, 1048576},
    {"dor_16ops (float4: 512x 512)", true, 512, Shape::Dor, ops16_float4, Report::Bandwidth, 4194304},
    {"do__1ops  (float : 512x 512)", false, 512, Shape::Do, ops1_float, Report::Ops, 262144},
    {"do__1ops  (float4: 512x 512)", true, 512, Shape::Do, ops1_float4, Report::Ops, 1048576},
    {"do__16ops (float : 512x 512)", false, 512, Shape::Do, ops16_float, Report::Ops, 4194304},
    {"do__16ops (float4: 512x 512)", true, 512, Shape::Do, ops16_float4, Report::Ops, 16777216},
    {"do__64ops (float : 512x 512)", false, 512, Shape::Do, ops64_float, Report::Ops, 16777216},
    {"do__64ops (float4: 512x 512)", true, 512, Shape::Do, ops64_float4, Report::Ops, 67108864},
    {"op__1ops  (float :1024x1024)", false, 1024, Shape::Op, ops1_float, Report::Ops, 1048576},
    {"op__1ops  (float4:1024x1024)", true, 1024, Shape::Op, ops1_float4, Report::Ops, 4194304},
    {"op__16ops (float :1024x1024)", false, 1024, Shape::Op, ops16_float, Report::Ops, 16777216},
    {"op__16ops (float4:1024x1024)", true, 1024, Shape::Op, ops16_float4, Report::Ops, 67108864},
    {"op__64ops (float :1024x1024)", false, 1024, Shape::Op, ops64_float, Report::Ops, 67108864},
    {"op__64ops (float4:1024x1024)", true, 1024, Shape::Op, ops64_float4, Report::Ops, 268435456},
};

void runKernelTest(const KernelTest& test, const HostBuffers& buffers) {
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
      in.writeFromHost(source);
      startTimer();
      for (int i = 0; i < kIterations; ++i) test.kernel(in, out);
      break;
    case Shape::Dor:
      startTimer();
      for (int i = 0; i < kIterations; ++i) {
        in.writeFromHost(source);
        test.kernel(in, out);
        out.readToHost(result);
      }
      break;
    case Shape::Do:
      startTimer();
      for (int i = 0; i < kIterations; ++i) {
        in.writeFromHost(source);
        test.kernel(in, out);
      }
      break;
  }
  if (test.report == Report::Bandwidth) {
    reportBandwidth(test.label, test.units, kIterations);
  } else {
    reportOps(test.label, test.units, kIterations);
  }
  if (test.shape == Shape::Op) out.readToHost(result);
}

}  // namespace

void runKernelTests(const HostBuffers& buffers) {
  for (const KernelTest& test : kTests) runKernelTest(test, buffers);
}

void runKernelTest(int number, const HostBuffers& buffers) {
  constexpr int kFirst = 9;
  if (number >= kFirst && number < kFirst + static_cast<int>(std::size(kTests)))
    runKernelTest(kTests[number - kFirst], buffers);
}

}  // namespace kestrel
