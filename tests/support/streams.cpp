/*
 * Makes test data, opens domain views and checks that a write through a view changes nothing else.
 * Values travel as flat float arrays, slowest dimension first. A test can list a view's elements
 * with domainIndices, open the same corners with domainView and pass both to
 * expectViewWriteKeepsTheRest, which compares the streams with a model bit by bit.
 */
#include "tests/support/streams.h"

#include <cstring>

#include <gtest/gtest.h>

namespace testing_support {

// Every third value changes sign, starting with the first: seed 1 gives -0.9375, then 1.875.
std::vector<float> pattern(std::size_t n, float seed) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = (seed + static_cast<float>(i) * 0.8125f) * (i % 3 == 0 ? -1.0f : 1.0f) + 0.0625f;
  return v;
}

// Comparing bytes tells 0.0 from -0.0 and lets a NaN equal itself.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<std::size_t> domainIndices(const std::vector<unsigned>& extents,
                                       const std::vector<int>& min, const std::vector<int>& max) {
  // Each dimension widens the list. Extents {2, 3} with corners {0, 1} and {2, 3} give 0, 1 and
  // then 1, 2, 4, 5. An empty range in one dimension empties the result.
  std::vector<std::size_t> indices = {0};
  for (std::size_t d = 0; d < extents.size(); ++d) {
    std::vector<std::size_t> next;
    for (std::size_t base : indices) {
      for (int i = min[d]; i < max[d]; ++i) next.push_back(base * extents[d] + i);
    }
    indices = next;
  }
  return indices;
}

StreamPtr domainView(vireo::Stream& s, const std::vector<int>& min, const std::vector<int>& max) {
  // The domain operations take their corners x-first.
  switch (min.size()) {
    case 1:
      return StreamPtr(s.domain(min[0], max[0]));
    case 2:
      return StreamPtr(s.domain(vireo::int2(min[1], min[0]), vireo::int2(max[1], max[0])));
    case 3:
      return StreamPtr(
          s.domain(vireo::int3(min[2], min[1], min[0]), vireo::int3(max[2], max[1], max[0])));
    default:
      // Reads four entries from each corner, so both must have exactly four here.
      return StreamPtr(s.domain(vireo::int4(min[3], min[2], min[1], min[0]),
                                vireo::int4(max[3], max[2], max[1], max[0])));
  }
}

void expectViewWriteKeepsTheRest(vireo::Stream& whole, vireo::Stream& part,
                                 const std::vector<std::size_t>& indices, int type,
                                 const std::vector<float>& before, const std::vector<float>& fresh) {
  part.writeFromHost(fresh.data());
  std::vector<float> model = before;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    // Here type is the number of floats in an element, and fresh is packed in the order of
    // indices.
    for (int i = 0; i < type; ++i) model[indices[k] * type + i] = fresh[k * type + i];
  }
  std::vector<float> back(model.size(), 0);
  whole.readToHost(back.data());
  EXPECT_TRUE(sameBits(back, model)) << "the whole stream";
  std::vector<float> partBack(fresh.size(), 0);
  part.readToHost(partBack.data());
  EXPECT_TRUE(sameBits(partBack, fresh)) << "the view";
}

}  // namespace testing_support
