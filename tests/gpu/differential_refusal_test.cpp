// Kernel arguments whose views reach outside their stream are refused, with
// the same report on every back end (from the back end's kernel unit), exit
// status 1, before anything is drawn.
#include <vector>

#include <gtest/gtest.h>

#include "runtime/check.h"
#include "tests/gpu/differential.h"
#include "tests/gpu/differential_kernels.h"
#include "tests/gpu/testkernels.h"
#include "tests/support/testing.h"

namespace differential {
namespace {

StreamPtr makeStream(unsigned n) {
  const int type = 1;
  return StreamPtr(runtime()->newStream(1, &type, 1, &n));
}

void copyAndRead(vireo::Stream* in, vireo::Stream* out, vireo::Stream* whole) {
  KernelPtr k(runtime()->newKernel(copyTable(1).data()));
  const vireo::float4 zero(0, 0, 0, 0);
  k->addStreamArg(in);
  k->addOutputArg(out);
  for (int i = 0; i < 3; ++i) k->addConstantArg(&zero);
  k->runMap();
  std::vector<float> data(8);
  whole->readToHost(data.data());
}

TEST(DifferentialRefusalDeathTest, ViewsOutsideTheirStreamAreRefused) {
  ASSERT_NE(runtime(), nullptr);
  StreamPtr in = makeStream(8);
  StreamPtr out = makeStream(8);
  // Past the end, and starting at the end.
  for (auto range : {std::pair<int, int>{4, 12}, {8, 9}, {2, 9}}) {
    StreamPtr badIn(in->domain(range.first, range.second));
    StreamPtr badOut(out->domain(range.first, range.second));
    StreamPtr goodOut(out->domain(0, range.second - range.first));
    StreamPtr goodIn(in->domain(0, range.second - range.first));
    EXPECT_ERROR_DEATH(copyAndRead(badIn.get(), goodOut.get(), out.get()), backEnd().kernelUnit,
                       vireo::kInputOutsideData);
    EXPECT_ERROR_DEATH(copyAndRead(goodIn.get(), badOut.get(), out.get()), backEnd().kernelUnit,
                       vireo::kOutputOutsideData);
    // The input is checked first.
    EXPECT_ERROR_DEATH(copyAndRead(badIn.get(), badOut.get(), out.get()), backEnd().kernelUnit,
                       vireo::kInputOutsideData);
  }
}

TEST(DifferentialRefusalDeathTest, ReductionsOfViewsOutsideTheirStreamAreRefused) {
  ASSERT_NE(runtime(), nullptr);
  StreamPtr in = makeStream(8);
  StreamPtr bad(in->domain(6, 10));
  EXPECT_ERROR_DEATH(
      {
        KernelPtr k(runtime()->newKernel(testkernels::reductionTable('+', 1, 8).data()));
        float sum = 0;
        k->addStreamArg(bad.get());
        k->addReduceArg(&sum, 1);
        k->runReduce();
      },
      backEnd().kernelUnit, vireo::kInputOutsideData);
}

// An input view with no element: nothing to fold, on any back end.
TEST(DifferentialRefusalDeathTest, ReductionsOfEmptyViewsAreRefused) {
  ASSERT_NE(runtime(), nullptr);
  StreamPtr in = makeStream(8);
  StreamPtr empty(in->domain(3, 3));
  EXPECT_ERROR_DEATH(
      {
        KernelPtr k(runtime()->newKernel(testkernels::reductionTable('+', 1, 8).data()));
        float sum = 0;
        k->addStreamArg(empty.get());
        k->addReduceArg(&sum, 1);
        k->runReduce();
      },
      backEnd().kernelUnit, vireo::kEmptyReductionInput);
}

}  // namespace
}  // namespace differential
