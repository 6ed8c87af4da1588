/*
 * Computes by plain arithmetic which element of a stream a kernel's walk should reach, and builds
 * real CPU streams to compare against. A Shape goes through makeStream to become a stream filled
 * with consecutive numbers plus a view on its domain. After a kernel has run, dataOf copies the
 * full block back, so elements outside the view can be checked too.
 */
#include "tests/cpu/shapemodel.h"

#include <cstdint>

#include "runtime/cpu/cpustream.h"

namespace shapemodel {

unsigned Shape::floats() const {
  unsigned n = 0;
  for (int f : fields) n += static_cast<unsigned>(f);
  return n;
}

std::size_t Shape::elementCount() const {
  std::size_t n = 1;
  for (unsigned e : extents) n *= e;
  return n;
}

std::size_t Shape::elementAt(const std::vector<unsigned>& p,
                             const std::vector<unsigned>& outSpans) const {
  std::size_t n = 0;
  for (unsigned i = 0; i < dims(); ++i) {
    std::uint64_t q = 0;
    // Widened to 64 bits so that the product cannot wrap before the division. A span of 4 at
    // position 3 of 8 gives 12 / 8, rounded down to 1.
    if (i < p.size()) q = std::uint64_t{span(i)} * p[i] / outSpans[i];
    n = n * extents[i] + static_cast<std::size_t>(q + static_cast<unsigned>(min[i]));
  }
  return n;
}

std::vector<float> Shape::positionOf(std::size_t n) const {
  std::vector<float> p(4, 0.0f);
  for (unsigned k = 0; k < dims(); ++k) {
    const unsigned i = dims() - 1 - k;
    // Signed, since an element before the domain has a negative position: column 0 with a minimum
    // of 2 gives -2.
    p[k] = static_cast<float>(static_cast<long long>(n % extents[i]) - min[i]);
    n /= extents[i];
  }
  return p;
}

Shape whole(std::vector<unsigned> extents, std::vector<int> fields) {
  Shape s{extents, std::vector<int>(extents.size(), 0), {}, fields};
  for (unsigned e : extents) s.max.push_back(static_cast<int>(e));
  return s;
}

Shape window(std::vector<unsigned> extents, std::vector<int> min, std::vector<int> max,
             std::vector<int> fields) {
  return Shape{extents, min, max, fields};
}

ModelStream makeStream(const Shape& shape, float first) {
  auto* s = new vireo::CPUStream(static_cast<unsigned>(shape.fields.size()),
                                 shape.fields.data(), shape.dims(), shape.extents.data());
  float* data = static_cast<float*>(s->beginHostAccess(vireo::AccessWrite));
  for (std::size_t f = 0; f < shape.elementCount() * shape.floats(); ++f)
    data[f] = first + static_cast<float>(f);
  ModelStream m{Ref(s), nullptr, shape};
  m.view.reset(testing_support::domainView(*s, shape.min, shape.max).release());
  return m;
}

std::vector<float> dataOf(vireo::StreamInterface* s) {
  const float* data = static_cast<const float*>(s->beginHostAccess(vireo::AccessRead));
  // The element size is in bytes, so dividing by 4 turns the total into floats.
  std::vector<float> out(data, data + s->getElementCount() * s->getElementSize() / 4);
  s->endHostAccess(vireo::AccessRead);
  return out;
}

}  // namespace shapemodel
