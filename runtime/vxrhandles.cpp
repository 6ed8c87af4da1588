// Handles: reference-owning wrappers and the creation calls.
#include <vector>

#include "runtime/check.h"
#include "vireo/vxr.h"

namespace vireo {
namespace {
// Ties the lifetime of streams, iterators and kernels to handle objects. Stream and iterator
// handles share their object by count: a copy adds a reference, assignment and destruction release
// one, and adopt takes over a reference that already exists. A kernel handle destroys its kernel
// directly. The creation calls turn lists ending in -1 into counted arrays and pass them to the
// process's runtime, which is started on demand if nothing has started it before.
constexpr char kSourceUnit[] = "vxr";

// The -1 is the loop's only bound, so a list without it would be read past its end. The list {1,
// 3, -1} gives two types, 1 and 3.
std::vector<int> fieldTypesOf(const int* typeList) {
  std::vector<int> types;
  for (const int* t = typeList; *t != -1; ++t) types.push_back(*t);
  return types;
}

// The type array is a local that dies on return, so newStream must not keep the pointer it gets.
Stream* createStream(const int* typeList, const std::vector<unsigned>& extents) {
  const std::vector<int> types = fieldTypesOf(typeList);
  return Runtime::instance(nullptr, nullptr)
      ->newStream(static_cast<unsigned>(types.size()), types.data(),
                  static_cast<unsigned>(extents.size()), extents.data());
}

}  // namespace

// ---------------------------------------------------------------------------
// StreamHandle

StreamHandle::StreamHandle(const unsigned* extents, unsigned dims, const int* typeList)
    : stream_(createStream(typeList, std::vector<unsigned>(extents, extents + dims))) {}

// Makes a stream with the iterator's full extents and the type of its field 0, then fills it with
// the iterator's data. The iterator handle must not be empty.
StreamHandle::StreamHandle(const IterHandle& iterator) {
  Iter* it = iterator.get();
  const unsigned dims = it->getDimension();
  const unsigned* extents = it->getFullExtents();
  const int types[] = {it->getFieldType(0), -1};
  Stream* s = createStream(types, std::vector<unsigned>(extents, extents + dims));
  stream_ = s;
  // The source pointer comes from beginHostAccess, so the copy is made before the matching
  // endHostAccess.
  s->writeFromHost(it->beginHostAccess(AccessRead));
  it->endHostAccess(AccessRead);
}

StreamHandle::StreamHandle(const StreamHandle& other) : stream_(other.stream_) {
  if (stream_ != nullptr) stream_->addRef();
}

StreamHandle& StreamHandle::operator=(const StreamHandle& other) {
  // Take the new reference first, so that self-assignment keeps the stream.
  if (other.stream_ != nullptr) other.stream_->addRef();
  if (stream_ != nullptr) stream_->release();
  stream_ = other.stream_;
  return *this;
}

StreamHandle::~StreamHandle() {
  if (stream_ != nullptr) stream_->release();
}

// Adds no reference: the caller's own one passes to the handle, which releases it at destruction.
// Passing a pointer that someone else still counts on would release it once too often.
StreamHandle StreamHandle::adopt(StreamInterface* s) {
  StreamHandle handle;
  handle.stream_ = s;
  return handle;
}

// The cast is unchecked, while adopt accepts any StreamInterface, so the object held must really
// be a Stream. The methods below also use the result without a null test and need a non-empty
// handle.
Stream* StreamHandle::stream() const { return static_cast<Stream*>(stream_); }

void StreamHandle::writeFromHost(const void* src) const { stream()->writeFromHost(src); }

void StreamHandle::readToHost(void* dst) const { stream()->readToHost(dst); }

// The result is adopted, so the reference returned by Stream::domain becomes the new handle's to
// release.
StreamHandle StreamHandle::domain(int start, int end) const {
  return adopt(stream()->domain(start, end));
}

StreamHandle StreamHandle::domain(const int2& start, const int2& end) const {
  return adopt(stream()->domain(start, end));
}

StreamHandle StreamHandle::domain(const int3& start, const int3& end) const {
  return adopt(stream()->domain(start, end));
}

StreamHandle StreamHandle::domain(const int4& start, const int4& end) const {
  return adopt(stream()->domain(start, end));
}

// ---------------------------------------------------------------------------
// IterHandle

IterHandle::IterHandle(const IterHandle& other) : iter_(other.iter_) {
  if (iter_ != nullptr) iter_->addRef();
}

// Adds before releasing: self-assignment of an iterator with one reference counts 1, 2, 1, where
// the reverse order would drop the last reference first.
IterHandle& IterHandle::operator=(const IterHandle& other) {
  if (other.iter_ != nullptr) other.iter_->addRef();
  if (iter_ != nullptr) iter_->release();
  iter_ = other.iter_;
  return *this;
}

IterHandle::~IterHandle() {
  if (iter_ != nullptr) iter_->release();
}

IterHandle IterHandle::adopt(Iter* it) {
  IterHandle handle;
  handle.iter_ = it;
  return handle;
}

// ---------------------------------------------------------------------------
// KernelHandle

KernelHandle::KernelHandle(KernelTargetTable table)
    : kernel_(Runtime::instance(nullptr, nullptr)->newKernel(table)) {}

// The kernel has no count here, so two handles holding the same one would destroy it twice.
KernelHandle::~KernelHandle() {
  if (kernel_ != nullptr) kernel_->destroy();
}

// ---------------------------------------------------------------------------
// Variadic creation calls

namespace detail {

// The list {4, 8, -1} makes a stream of two dimensions, the last one fastest; values after the
// first -1 are ignored.
void makeStream(StreamHandle& out, const int* typeList,
                std::initializer_list<int> extentsThenTerminator) {
  std::vector<unsigned> extents;
  bool terminated = false;
  for (int e : extentsThenTerminator) {
    if (e == -1) {
      terminated = true;
      break;
    }
    // The terminator is handled above, so this stops -2 and below, which the cast would turn into
    // huge extents.
    VXR_CHECK(e >= 0, "makeStream: negative stream extent");
    extents.push_back(static_cast<unsigned>(e));
  }
  VXR_CHECK(terminated, "makeStream: extent list does not end with -1");
  out = StreamHandle::adopt(createStream(typeList, extents));
}

// One list carries extents, -1 and then the ranges. With type 2, {4, 8, -1, 0, 1, 0, 1} gives two
// extents and the required 2 x 2 = 4 range values.
void makeIter(IterHandle& out, int type,
              std::initializer_list<double> extentsTerminatorRanges) {
  VXR_CHECK(type >= ElemFloat && type <= ElemFloat4, "makeIter: invalid iterator type");
  std::vector<unsigned> extents;
  const double* v = extentsTerminatorRanges.begin();
  const double* end = extentsTerminatorRanges.end();
  // Only the first -1 ends the extents, so a range value may itself be -1.
  for (; v != end && *v != -1.0; ++v) {
    // The round trip through unsigned exposes fractions: 2.5 becomes 2 and no longer compares
    // equal.
    VXR_CHECK(*v >= 0 && *v == static_cast<unsigned>(*v),
              "makeIter: extents must be non-negative integers");
    extents.push_back(static_cast<unsigned>(*v));
  }
  VXR_CHECK(v != end, "makeIter: extent list does not end with -1");
  ++v;
  VXR_CHECK(end - v == 2 * type, "makeIter: expected 2 x type range values");
  std::vector<float> ranges(v, end);
  out = IterHandle::adopt(Runtime::instance(nullptr, nullptr)
                              ->newIter(type, static_cast<unsigned>(extents.size()),
                                        extents.data(), ranges.data()));
}

}  // namespace detail
}  // namespace vireo
