/*
 * Holds the fixed table of benchmark cases and names the unit each kind of result is given in. A
 * row ties a printed label to a stream size, an element type, a shape of run, a kernel and the
 * amount of work that run stands for. The row's Report value decides both what its last number
 * counts and which unit unitName() returns, so the two must be changed together.
 */
#include "bench/testtable.h"

namespace kestrel {
namespace {

using K = KernelId;
using S = Shape;
// Rows marked B count bytes, width x height x element size, once rather than for reading and
// writing: 512 x 512 x 4 = 1048576 for float, four times that for float4. The dor_16ops rows are B
// too, so their arithmetic does not enter the number.
constexpr Report B = Report::Bandwidth;
// Rows marked O count scalar operations, with a multiply-add as two: ops16 chains 8 of them, so
// float4 at 512 x 512 gives 262144 x 4 x 16 = 16777216.
constexpr Report O = Report::Ops;

}  // namespace

const std::vector<BenchTest>& benchTests() {
  // Built on the first call and then shared, so returned references stay valid until static
  // destruction. Ids run from 1 without gaps, which puts id n at index n - 1. Download and
  // readback rows have a null kernel, yet still carry the copy KernelId of their element type.
  static const std::vector<BenchTest> tests = {
      {1, "download  (float : 512x 512)", "download", false, 512, S::Download, nullptr, K::CopyFloat, B, 1048576},
      {2, "download  (float4: 512x 512)", "download", true, 512, S::Download, nullptr, K::CopyFloat4, B, 4194304},
      {3, "download  (float :1024x1024)", "download", false, 1024, S::Download, nullptr, K::CopyFloat, B, 4194304},
      {4, "download  (float4:1024x1024)", "download", true, 1024, S::Download, nullptr, K::CopyFloat4, B, 16777216},
      {5, "readback  (float : 512x 512)", "readback", false, 512, S::Readback, nullptr, K::CopyFloat, B, 1048576},
      {6, "readback  (float4: 512x 512)", "readback", true, 512, S::Readback, nullptr, K::CopyFloat4, B, 4194304},
      {7, "readback  (float :1024x1024)", "readback", false, 1024, S::Readback, nullptr, K::CopyFloat, B, 4194304},
      {8, "readback  (float4:1024x1024)", "readback", true, 1024, S::Readback, nullptr, K::CopyFloat4, B, 16777216},
      {9, "opb_copy  (float : 512x 512)", "opb_copy", false, 512, S::Op, copy_float, K::CopyFloat, B, 1048576},
      {10, "opb_copy  (float4: 512x 512)", "opb_copy", true, 512, S::Op, copy_float4, K::CopyFloat4, B, 4194304},
      {11, "opb_copy  (float :1024x1024)", "opb_copy", false, 1024, S::Op, copy_float, K::CopyFloat, B, 4194304},
      {12, "opb_copy  (float4:1024x1024)", "opb_copy", true, 1024, S::Op, copy_float4, K::CopyFloat4, B, 16777216},
      {13, "dor_copy  (float : 512x 512)", "dor_copy", false, 512, S::Dor, copy_float, K::CopyFloat, B, 1048576},
      {14, "dor_copy  (float4: 512x 512)", "dor_copy", true, 512, S::Dor, copy_float4, K::CopyFloat4, B, 4194304},
      {15, "dor_16ops (float : 512x 512)", "dor_16ops", false, 512, S::Dor, ops16_float, K::Ops16Float, B, 1048576},
      {16, "dor_16ops (float4: 512x 512)", "dor_16ops", true, 512, S::Dor, ops16_float4, K::Ops16Float4, B, 4194304},
      {17, "do__1ops  (float : 512x 512)", "do__1ops", false, 512, S::Do, ops1_float, K::Ops1Float, O, 262144},
      {18, "do__1ops  (float4: 512x 512)", "do__1ops", true, 512, S::Do, ops1_float4, K::Ops1Float4, O, 1048576},
      {19, "do__16ops (float : 512x 512)", "do__16ops", false, 512, S::Do, ops16_float, K::Ops16Float, O, 4194304},
      {20, "do__16ops (float4: 512x 512)", "do__16ops", true, 512, S::Do, ops16_float4, K::Ops16Float4, O, 16777216},
      {21, "do__64ops (float : 512x 512)", "do__64ops", false, 512, S::Do, ops64_float, K::Ops64Float, O, 16777216},
      {22, "do__64ops (float4: 512x 512)", "do__64ops", true, 512, S::Do, ops64_float4, K::Ops64Float4, O, 67108864},
      {23, "op__1ops  (float :1024x1024)", "op__1ops", false, 1024, S::Op, ops1_float, K::Ops1Float, O, 1048576},
      {24, "op__1ops  (float4:1024x1024)", "op__1ops", true, 1024, S::Op, ops1_float4, K::Ops1Float4, O, 4194304},
      {25, "op__16ops (float :1024x1024)", "op__16ops", false, 1024, S::Op, ops16_float, K::Ops16Float, O, 16777216},
      {26, "op__16ops (float4:1024x1024)", "op__16ops", true, 1024, S::Op, ops16_float4, K::Ops16Float4, O, 67108864},
      {27, "op__64ops (float :1024x1024)", "op__64ops", false, 1024, S::Op, ops64_float, K::Ops64Float, O, 67108864},
      {28, "op__64ops (float4:1024x1024)", "op__64ops", true, 1024, S::Op, ops64_float4, K::Ops64Float4, O, 268435456},
  };
  return tests;
}

// Any value other than Bandwidth gets the operations unit, so a new Report value needs its own
// case here.
const char* unitName(Report report) { return report == Report::Bandwidth ? "GiB/sec" : "BogoGFLOPS"; }

}  // namespace kestrel
