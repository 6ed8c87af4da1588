// Streams as the GPU kernel's planners see them, laid out as the GPU back
// ends lay them out, for the planner tests.
#ifndef KESTREL_TESTS_GPU_PLANSTREAMS_H
#define KESTREL_TESTS_GPU_PLANSTREAMS_H

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/gpu/gpuplan.h"

namespace testing_support {

// The view [lo, hi) of a stream of `extents` (all slowest first): stored
// directly for rank 1 and 2 within the limit, else in the most nearly
// square power-of-two texture (the narrower on a tie); texture width 0 when
// no texture of the limit holds it.
inline vireo::PlanStream streamOf(const std::vector<unsigned>& extents, const std::vector<int>& lo,
                                  const std::vector<int>& hi, unsigned limit) {
  vireo::PlanStream s;
  s.rank = static_cast<unsigned>(extents.size());
  std::uint64_t count = 1;
  for (unsigned i = 0; i < s.rank; ++i) {
    s.extents[i] = extents[i];
    s.domainMin[i] = lo[i];
    s.domainMax[i] = hi[i];
    count *= extents[i];
    if (extents[i] > limit) s.addressTranslated = true;
  }
  if (s.rank > 2) s.addressTranslated = true;
  if (!s.addressTranslated) {
    s.textureWidth = extents[s.rank - 1];
    s.textureHeight = s.rank == 2 ? extents[0] : 1;
    return s;
  }
  int best = -1;
  for (unsigned w = 2; w <= limit; w *= 2) {
    unsigned h = 1;
    while (static_cast<std::uint64_t>(h) * w < count) h *= 2;
    if (h > limit) continue;
    const int score = std::abs(__builtin_ctz(w) - __builtin_ctz(h));
    if (best < 0 || score < best) {
      best = score;
      s.textureWidth = w;
      s.textureHeight = h;
    }
  }
  if (best < 0) s.textureWidth = 0;
  return s;
}

// A view [lo, hi) of a stream of `extents`, all slowest first; no bounds:
// the whole stream.
struct StreamView {
  std::vector<unsigned> extents;
  std::vector<int> lo, hi;
};

inline vireo::PlanStream streamOf(const StreamView& v, unsigned limit) {
  if (!v.lo.empty()) return streamOf(v.extents, v.lo, v.hi, limit);
  const std::vector<int> zero(v.extents.size(), 0);
  return streamOf(v.extents, zero, std::vector<int>(v.extents.begin(), v.extents.end()), limit);
}

// "[4 x 6] view(1..3, 0..6)"
inline std::string describe(const StreamView& v) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < v.extents.size(); ++i) out << (i ? " x " : "") << v.extents[i];
  out << "]";
  if (!v.lo.empty()) {
    out << " view(";
    for (std::size_t i = 0; i < v.lo.size(); ++i)
      out << (i ? ", " : "") << v.lo[i] << ".." << v.hi[i];
    out << ")";
  }
  return out.str();
}

}  // namespace testing_support

#endif  // KESTREL_TESTS_GPU_PLANSTREAMS_H
