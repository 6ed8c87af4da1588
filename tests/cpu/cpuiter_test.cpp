// CPU iterators: generated values and the rank limits.
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/cpuiter.h"
#include "tests/support/testing.h"

namespace {

// The float count is the element count times the first field's type code, which works because the
// code of a float vector type equals its number of components: 2 elements of ElemFloat3 give 6
// floats. The values are copied out, so the result stays usable after the access has ended.
std::vector<float> values(vireo::Iter* it) {
  const float* data = static_cast<const float*>(it->beginHostAccess(vireo::AccessRead));
  std::vector<float> out(data, data + it->getElementCount() * it->getFieldType(0));
  it->endHostAccess(vireo::AccessRead);
  return out;
}

TEST(CPUIter, OneDimensionalValuesStopShortOfTheMaximum) {
  const unsigned extents[] = {4};
  const float ranges[] = {0, 1};
  vireo::CPUIter it(vireo::ElemFloat, 1, extents, ranges);
  EXPECT_FALSE(it.isHostStream());
  EXPECT_EQ(values(&it), (std::vector<float>{1e-6f, 0.25f + 1e-6f, 0.5f + 1e-6f,
                                             0.75f + 1e-6f}));
}

// Element 1 of 2 lies halfway in each component: 0 + 2/2 = 1, 10 + 4/2 = 12 and 4 + 4/2 = 6, plus
// the offset.
TEST(CPUIter, OneDimensionalVectorValuesRunPerComponent) {
  const unsigned extents[] = {2};
  const float ranges[] = {0, 10, 4, 2, 14, 8};  // min (0, 10, 4), max (2, 14, 8)
  vireo::CPUIter it(vireo::ElemFloat3, 1, extents, ranges);
  const std::vector<float> v = values(&it);
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0], 1e-6f);
  EXPECT_FLOAT_EQ(v[1], 10.000001f);
  EXPECT_FLOAT_EQ(v[3], 1.000001f);
  EXPECT_FLOAT_EQ(v[4], 12.000001f);
  EXPECT_FLOAT_EQ(v[5], 6.000001f);
}

// Extents are given slowest first (2 rows, 3 columns) but ranges x-first: min (0, 0), max (3, 2).
// Both steps are therefore 1, and x follows the column.
TEST(CPUIter, TwoDimensionalValuesAreColumnThenRow) {
  const unsigned extents[] = {2, 3};
  const float ranges[] = {0, 0, 3, 2};
  vireo::CPUIter it(vireo::ElemFloat2, 2, extents, ranges);
  const std::vector<float> v = values(&it);
  ASSERT_EQ(v.size(), 12u);
  for (unsigned r = 0; r < 2; ++r) {
    for (unsigned k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(v[(r * 3 + k) * 2], static_cast<float>(k) + 1e-6f);
      EXPECT_FLOAT_EQ(v[(r * 3 + k) * 2 + 1], static_cast<float>(r) + 1e-6f);
    }
  }
}

TEST(CPUIter, ForwardsTheEmbeddedStreamsShape) {
  const unsigned extents[] = {2, 3};
  const float ranges[] = {0, 0, 1, 1};
  vireo::CPUIter it(vireo::ElemFloat2, 2, extents, ranges);
  EXPECT_EQ(it.getDimension(), 2u);
  EXPECT_EQ(it.getElementCount(), 6u);
  EXPECT_EQ(it.getFullExtents()[1], 3u);
  EXPECT_EQ(it.getDomainMax()[0], 2);
  EXPECT_EQ(it.getElementSize(), 8u);
}

// Rank 3 exits with code 1 and a bare message; the other two refusals are checked as runtime
// errors.
TEST(CPUIter, RanksItCannotFillAreRefused) {
  const unsigned extents[] = {2, 2, 2};
  const float ranges[] = {0, 0, 0, 1, 1, 1};
  EXPECT_EXIT(vireo::CPUIter(vireo::ElemFloat3, 3, extents, ranges),
              ::testing::ExitedWithCode(1), "^Nd Iterator not allowed where N>2\n$");
  EXPECT_ERROR_DEATH(vireo::CPUIter(vireo::ElemFloat, 2, extents, ranges), "cpuiter",
                     "2d Iterator must be of type float2");
  EXPECT_ERROR_DEATH(vireo::CPUIter(vireo::ElemFloat, 0, extents, ranges), "cpuiter",
                     "0d Iterator not allowed");
}

}  // namespace
