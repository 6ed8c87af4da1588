// A host model of where a CPU kernel's walk reaches, shared by the tests of
// the walks: a stream's shape (full extents, domain, fields), the element an
// output position maps onto in it, the position indexof gives for an
// element, and CPU streams made to a shape with known contents.
#ifndef KESTREL_TESTS_CPU_SHAPEMODEL_H
#define KESTREL_TESTS_CPU_SHAPEMODEL_H

#include <cstddef>
#include <vector>

#include "tests/support/streams.h"
#include "vireo/vxr.h"

namespace shapemodel {

using Ref = testing_support::Owned<vireo::StreamInterface>;

// Full extents, the domain [min, max) and the element's field types, all
// slowest first.
struct Shape {
  std::vector<unsigned> extents;
  std::vector<int> min;
  std::vector<int> max;
  std::vector<int> fields;  // element types; floats per element is their sum

  unsigned dims() const { return static_cast<unsigned>(extents.size()); }
  unsigned floats() const;
  unsigned span(unsigned i) const { return static_cast<unsigned>(max[i] - min[i]); }
  std::size_t elementCount() const;
  // Linear element number of the element at output position `p` of an
  // output whose domain spans `outSpans`: nearest lower element at the
  // scaled position, 0 beyond the output's rank.
  std::size_t elementAt(const std::vector<unsigned>& p,
                        const std::vector<unsigned>& outSpans) const;
  // Position of element n relative to the domain, x first (indexof's answer).
  std::vector<float> positionOf(std::size_t n) const;
};

// A whole stream, and a view on [min, max) of one.
Shape whole(std::vector<unsigned> extents, std::vector<int> fields = {vireo::ElemFloat});
Shape window(std::vector<unsigned> extents, std::vector<int> min, std::vector<int> max,
             std::vector<int> fields = {vireo::ElemFloat});

// A CPU stream of the shape's full extents and fields whose float number f
// holds `first + f`, and the view on the shape's domain.
struct ModelStream {
  Ref whole;
  Ref view;
  Shape shape;
};
ModelStream makeStream(const Shape& shape, float first);

// Every float of the stream's whole data block.
std::vector<float> dataOf(vireo::StreamInterface* s);

}  // namespace shapemodel

#endif  // KESTREL_TESTS_CPU_SHAPEMODEL_H
