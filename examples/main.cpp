// An example program over the Vireo stream runtime: a kernel of its own
// (out = a * k + b), a reduction (the sum of out) and a domain view (a
// sub-box of out read back), each checked against the same arithmetic done
// on the host. It prints its results and exits with status 1 on any
// mismatch.
//
// The back end comes from the environment: VXR_RUNTIME=cpu, ogl or dx9.
// Every stream, kernel and result below is the same whichever one runs.
#include <cstdio>
#include <vector>

#include "vireo/vxr.h"

#include "scaleadd.h"
#include "sum.h"

namespace {

// The streams: kRows x kColumns floats. Extents are given slowest first
// (rows, then columns); corners of a view are given x first (column, row).
constexpr unsigned kRows = 4;
constexpr unsigned kColumns = 8;
constexpr unsigned kCount = kRows * kColumns;
constexpr float kScale = 3;

// The view read back: columns [2, 6) of rows [1, 3).
constexpr int kViewColumns[2] = {2, 6};
constexpr int kViewRows[2] = {1, 3};

int gMismatches = 0;

// Compares one value the runtime computed with the host's.
void check(const char* what, unsigned index, float got, float expected) {
  if (got == expected) return;
  std::fprintf(stderr, "mismatch in %s at %u: got %g, expected %g\n", what, index, got,
               expected);
  ++gMismatches;
}

}  // namespace

int main() {
  // The first runtime call picks the back end (Runtime::instance reads
  // VXR_RUNTIME); handles below create streams and kernels on it.
  const int floatField[] = {vireo::ElemFloat, -1};  // one float per element
  vireo::StreamHandle a, b, out;
  vireo::makeStream(a, floatField, kRows, kColumns, -1);
  vireo::makeStream(b, floatField, kRows, kColumns, -1);
  vireo::makeStream(out, floatField, kRows, kColumns, -1);

  // Inputs written from the host, row by row: a[i] = i, b[i] = 100 - i.
  // Small integers keep a * k + b exact in float, so every form must give
  // the host's value to the bit, whether or not a driver fuses the multiply
  // and the add.
  std::vector<float> hostA(kCount), hostB(kCount);
  for (unsigned i = 0; i < kCount; ++i) {
    hostA[i] = static_cast<float>(i);
    hostB[i] = 100.0f - static_cast<float>(i);
  }
  a.writeFromHost(hostA.data());
  b.writeFromHost(hostB.data());

  // The map: arguments in the order the kernel's table documents, then
  // runMap runs it over the output's domain.
  const float k = kScale;  // must stay valid until the run ends
  vireo::KernelHandle scaleAdd(example::scaleAddTable());
  scaleAdd->addStreamArg(a.get());
  scaleAdd->addStreamArg(b.get());
  scaleAdd->addConstantArg(&k);
  scaleAdd->addOutputArg(out.get());
  scaleAdd->runMap();

  std::vector<float> hostOut(kCount);
  out.readToHost(hostOut.data());
  std::printf("out = a * %g + b (%u x %u, streams in %s):\n", kScale, kRows, kColumns,
              out.get()->isHostStream() ? "host memory" : "GPU textures");
  for (unsigned r = 0; r < kRows; ++r) {
    for (unsigned c = 0; c < kColumns; ++c) {
      const unsigned i = r * kColumns + c;
      check("out", i, hostOut[i], hostA[i] * kScale + hostB[i]);
      std::printf("%s%g", c == 0 ? "  " : " ", hostOut[i]);
    }
    std::printf("\n");
  }

  // The reduction: the sum of out's elements into a host float.
  float total = 0;
  vireo::KernelHandle sum(example::sumTable());
  sum->addStreamArg(out.get());
  sum->addReduceArg(&total, 1);
  sum->runReduce();
  float expectedTotal = 0;
  for (unsigned i = 0; i < kCount; ++i) expectedTotal += hostA[i] * kScale + hostB[i];
  check("sum", 0, total, expectedTotal);
  std::printf("sum of out: %g\n", total);

  // The domain view: a stream over part of out (sharing its data), read
  // back on its own as a packed block of its elements.
  const vireo::StreamHandle view =
      out.domain(vireo::int2(kViewColumns[0], kViewRows[0]),
                 vireo::int2(kViewColumns[1], kViewRows[1]));
  const unsigned viewWidth = kViewColumns[1] - kViewColumns[0];
  const unsigned viewHeight = kViewRows[1] - kViewRows[0];
  std::vector<float> hostView(viewWidth * viewHeight);
  view.readToHost(hostView.data());
  std::printf("out, columns %d to %d of rows %d to %d:\n", kViewColumns[0],
              kViewColumns[1] - 1, kViewRows[0], kViewRows[1] - 1);
  for (unsigned r = 0; r < viewHeight; ++r) {
    for (unsigned c = 0; c < viewWidth; ++c) {
      const unsigned i = (kViewRows[0] + r) * kColumns + kViewColumns[0] + c;
      check("view", r * viewWidth + c, hostView[r * viewWidth + c], hostA[i] * kScale + hostB[i]);
      std::printf("%s%g", c == 0 ? "  " : " ", hostView[r * viewWidth + c]);
    }
    std::printf("\n");
  }

  if (gMismatches != 0) {
    std::printf("%d results differ from the host's\n", gMismatches);
    return 1;
  }
  std::printf("all results match the host's\n");
  return 0;
}
