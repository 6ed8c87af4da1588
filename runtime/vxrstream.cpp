// Base bodies of the stream, iterator and kernel interfaces.
#include <cstring>

#include "runtime/check.h"
#include "vireo/vxr.h"

namespace vireo {
namespace {
// Provides the behaviour that streams, iterators and kernels share unless a derived class replaces
// it. Element reads, addresses, counts and sizes are computed from the object's own answers about
// dimensions, extents, domain and field types. The remaining bodies are defaults: some give a
// neutral answer, others report through VXR_PRECONDITION and return null or false.
constexpr char kSourceUnit[] = "vxr";
}

StreamInterface::~StreamInterface() = default;

// The object deletes itself at zero, so a caller must not touch it after giving up its reference.
void StreamInterface::release() {
  if (--refCount_ == 0) delete this;
}

// The index needs one entry per dimension, and dst needs room for getElementSize() bytes.
void StreamInterface::readElement(void* dst, const unsigned* index) {
  void* data = beginHostAccess(AccessRead);
  std::memcpy(dst, elementAddress(data, index), getElementSize());
  endHostAccess(AccessRead);
}

void* StreamInterface::elementAddress(void* base, const unsigned* index) const {
  const unsigned dim = getDimension();
  VXR_PRECONDITION(dim>0);
  VXR_CHECK(dim > 0, "element address of a stream without dimensions");
  const unsigned* extents = getFullExtents();
  const int* domainMin = getDomainMin();
  std::size_t linear = 0;
  std::size_t stride = 1;
  // Runs from the last, fastest dimension to the first. With extents {4, 8}, domain minimum {1, 3}
  // and index {1, 2}, the coordinates are 2 and 5, so linear is 5 + 2 x 8 = 21.
  for (unsigned d = dim; d-- > 0;) {
    // The index is relative to the domain, and neither is checked against
    // the extents when it is made: the element must lie inside the data.
    const long long coordinate = static_cast<long long>(index[d]) + domainMin[d];
    // The sum is formed in long long, so a negative domain minimum shows up as a negative
    // coordinate instead of wrapping.
    VXR_CHECK(coordinate >= 0 && coordinate < extents[d],
              "element index lies outside the stream's data");
    linear += static_cast<std::size_t>(coordinate) * stride;
    stride *= extents[d];
  }
  return static_cast<char*>(base) + linear * getElementSize();
}

unsigned StreamInterface::getDimension() const { return 0; }

const int* StreamInterface::getDomainMin() const {
  VXR_PRECONDITION(0);
  return nullptr;
}

const int* StreamInterface::getDomainMax() const {
  VXR_PRECONDITION(0);
  return nullptr;
}

// Counts the full extents, not the domain. Without dimensions the empty product gives 1; a zero
// extent gives 0.
unsigned StreamInterface::getElementCount() const {
  const unsigned* extents = getFullExtents();
  unsigned count = 1;
  for (unsigned d = 0; d < getDimension(); ++d) count *= extents[d];
  return count;
}

void* StreamInterface::getFieldRenderData(unsigned) { return nullptr; }

void StreamInterface::synchronizeFields() {}

void* StreamInterface::scaledElementAddress(const unsigned*, const unsigned*, unsigned) {
  VXR_PRECONDITION(0);
  return nullptr;
}

bool StreamInterface::isHostStream() const { return false; }

// A type's number is also its count of four-byte components: fields of types 3 and 1 give 12 + 4 =
// 16 bytes.
unsigned StreamInterface::getElementSize() const {
  unsigned size = 0;
  for (unsigned i = 0; i < getFieldCount(); ++i) {
    const int type = getFieldType(i);
    if (type < ElemFloat || type > ElemFloat4) {
      VXR_PRECONDITION(false && "invalid stream element type");
    }
    size += 4u * static_cast<unsigned>(type);
  }
  return size;
}

Stream* Stream::domain(const int4&, const int4&) {
  VXR_PRECONDITION(0);
  return nullptr;
}

Stream* Stream::domain(const int3&, const int3&) {
  VXR_PRECONDITION(0);
  return nullptr;
}

Stream* Stream::domain(const int2&, const int2&) {
  VXR_PRECONDITION(0);
  return nullptr;
}

Stream* Stream::domain(int, int) {
  VXR_PRECONDITION(0);
  return nullptr;
}

int Iter::getFieldType(unsigned i) const {
  VXR_PRECONDITION(i == 0);
  return type_;
}

Kernel::~Kernel() = default;

bool Kernel::advancePosition() {
  VXR_PRECONDITION(0);
  return false;
}

void* Kernel::argElement(StreamInterface*) {
  VXR_PRECONDITION(0);
  return nullptr;
}

}  // namespace vireo
