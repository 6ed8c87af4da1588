// Domain views that transfers through a GPU back end are tried on: inside
// and across texture rows, of streams stored directly and with address
// translation, up to the stream's last element.
#ifndef KESTREL_TESTS_GPU_DOMAINCASES_H
#define KESTREL_TESTS_GPU_DOMAINCASES_H

#include <vector>

namespace testing_support {

// The view [min, max) of a one-field stream with `extents`, all slowest
// first.
struct DomainCase {
  const char* name;
  std::vector<unsigned> extents;
  std::vector<int> min, max;
};

inline const std::vector<DomainCase>& domainCases() {
  static const std::vector<DomainCase> cases = {
      {"1-D [2, 5) of 10", {10}, {2}, {5}},
      {"2-D sub-rectangle", {8, 8}, {1, 2}, {4, 6}},
      {"2-D one row", {8, 8}, {3, 0}, {4, 8}},
      // 3000 elements live in a 64 x 64 texture.
      {"translated inside one row", {3000}, {70}, {100}},
      {"translated across rows", {3000}, {60}, {200}},
      {"translated to the last element", {3000}, {2900}, {3000}},
      {"translated rank 3 box", {4, 5, 6}, {1, 1, 1}, {3, 4, 4}},
      {"translated rank 3 last rows", {4, 5, 6}, {3, 0, 0}, {4, 5, 6}},
      {"translated rank 3 sub-box", {16, 16, 16}, {1, 3, 2}, {3, 9, 14}},
      // In the 8-wide texture of 4 x 5 x 6, rows of 5 from x 1 cross
      // texture rows.
      {"translated rank 3 rows crossing texture rows", {4, 5, 6}, {0, 0, 1}, {4, 5, 6}},
  };
  return cases;
}

}  // namespace testing_support

#endif  // KESTREL_TESTS_GPU_DOMAINCASES_H
