/*
 * Computes on the host, with plain loops, the results a back end is checked against. Nested views
 * become one absolute box; forEachIndex walks a box by relative indices, and adding the box's min
 * gives the absolute index from which HostStream::at finds the floats. readBox and reduceBox
 * return their values in the walk's row-major order, the order writeBox takes them in.
 */
#include "tests/gpu/differential_model.h"

#include <cmath>

namespace differential {

std::vector<unsigned> Box::extents() const {
  std::vector<unsigned> e(min.size());
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<unsigned>(max[i] - min[i]);
  return e;
}

std::size_t Box::count() const {
  std::size_t n = 1;
  for (unsigned e : extents()) n *= e;
  return n;
}

std::size_t HostStream::count() const {
  std::size_t n = 1;
  for (unsigned e : extents) n *= e;
  return n;
}

Box HostStream::whole() const {
  Box b;
  for (unsigned e : extents) {
    b.min.push_back(0);
    b.max.push_back(e);
  }
  return b;
}

float* HostStream::at(const Index& absolute) {
  std::size_t linear = 0;
  // Index (1, 2) in extents {5, 7} gives 1 * 7 + 2 = 9, so float 18 at two components. The index
  // must lie inside the extents.
  for (std::size_t i = 0; i < extents.size(); ++i)
    linear = linear * extents[i] + static_cast<std::size_t>(absolute[i]);
  return &data[linear * static_cast<std::size_t>(components)];
}

const float* HostStream::at(const Index& absolute) const {
  return const_cast<HostStream*>(this)->at(absolute);
}

Box nestedBox(const std::vector<unsigned>& extents, const std::vector<Index>& starts,
              const std::vector<Index>& ends) {
  Box box;
  for (unsigned e : extents) {
    box.min.push_back(0);
    box.max.push_back(e);
  }
  for (std::size_t v = 0; v < starts.size(); ++v) {
    Box inner;
    for (std::size_t i = 0; i < extents.size(); ++i) {
      // Both ends are measured from the enclosing box's min: in extents {5, 7}, view (1, 2)..(5,
      // 6) and then (0, 1)..(3, 3) give min (1, 3), max (4, 5).
      inner.min.push_back(box.min[i] + starts[v][i]);
      inner.max.push_back(box.min[i] + ends[v][i]);
    }
    box = inner;
  }
  return box;
}

void forEachIndex(const std::vector<unsigned>& extents,
                  const std::function<void(const Index&)>& f) {
  for (unsigned e : extents) {
    if (e == 0) return;
  }
  Index r(extents.size(), 0);
  for (;;) {
    f(r);
    std::size_t i = extents.size();
    while (i > 0) {
      --i;
      if (++r[i] < extents[i]) break;
      r[i] = 0;
      if (i == 0) return;
    }
    // With no dimensions there is one element, the empty index: f has run once and the walk ends
    // here.
    if (extents.empty()) return;
  }
}

namespace {
Index plus(const Index& a, const Index& b) {
  Index s(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) s[i] = a[i] + b[i];
  return s;
}
}  // namespace

std::vector<float> readBox(const HostStream& s, const Box& box) {
  std::vector<float> values;
  forEachIndex(box.extents(), [&](const Index& r) {
    const float* e = s.at(plus(box.min, r));
    values.insert(values.end(), e, e + s.components);
  });
  return values;
}

void writeBox(HostStream& s, const Box& box, const std::vector<float>& values) {
  std::size_t k = 0;
  forEachIndex(box.extents(), [&](const Index& r) {
    float* e = s.at(plus(box.min, r));
    for (int c = 0; c < s.components; ++c) e[c] = values[k++];
  });
}

Index scaledSource(const Box& in, const std::vector<unsigned>& outExtents, const Index& r) {
  Index a(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    const long long inExtent = in.max[i] - in.min[i];
    // Multiplying before dividing matters: 2 elements over 3 read 0, 0, 1, where dividing first
    // would read 0 throughout.
    a[i] = in.min[i] + r[i] * inExtent / static_cast<long long>(outExtents[i]);
  }
  return a;
}

std::vector<float> reduceBox(const HostStream& s, const Box& in,
                             const std::vector<unsigned>& target,
                             const std::function<float(float, float)>& op) {
  const std::vector<unsigned> e = in.extents();
  std::vector<unsigned> t = target;
  if (t.empty()) t.assign(e.size(), 1);
  std::vector<unsigned> block(e.size());
  // Each target extent must divide the input's, or the remainder is left out of the fold; 6
  // elements into 3 make blocks of 2.
  for (std::size_t i = 0; i < e.size(); ++i) block[i] = e[i] / t[i];
  std::vector<float> result;
  forEachIndex(t, [&](const Index& ti) {
    Index first(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) first[i] = in.min[i] + ti[i] * block[i];
    std::vector<float> acc(s.at(first), s.at(first) + s.components);
    bool started = false;
    forEachIndex(block, [&](const Index& b) {
      // acc already holds the block's first element; folding it again would count it twice in a
      // sum.
      if (!started) {
        started = true;
        return;
      }
      const float* v = s.at(plus(first, b));
      for (int c = 0; c < s.components; ++c) acc[c] = op(acc[c], v[c]);
    });
    result.insert(result.end(), acc.begin(), acc.end());
  });
  return result;
}

// The sign is kept, so -1e-40f becomes -0.0f, which a comparison of bits tells from 0.0f.
float flushed(float v) {
  return std::fpclassify(v) == FP_SUBNORMAL ? std::copysign(0.0f, v) : v;
}

}  // namespace differential
