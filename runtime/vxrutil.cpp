// Stream utilities: printing, element reads, indexed copies, infinity.
//
// They work on any back end: everything goes through the StreamInterface
// operations and host access to the whole data block.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/check.h"
#include "vireo/vxr.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "vxr";

// Stand-ins for infinity that some back ends leave in their data: the
// largest values their float formats can hold. They print as "inf".
constexpr float kInfinityStandIn = 16777088.0f * 2199023255552.0f;       // x 2^41
constexpr float kNegInfinityStandIn = -16776832.0f * 1099511627776.0f;   // x 2^40
static_assert(kInfinityStandIn == 36893206672442392576.0, "exact stand-in");
static_assert(kNegInfinityStandIn == -18446321861244485632.0, "exact stand-in");

void printValue(float v) {
  if (!std::isfinite(v)) {
    std::fputs(std::isnan(v) ? "NaN" : "inf", stdout);
  } else if (v == kInfinityStandIn || v == kNegInfinityStandIn) {
    std::fputs("inf", stdout);
  } else if (std::fabs(v) < 1e-6) {
    std::fputs("0.00", stdout);
  } else {
    std::printf("%3.2f", v);
  }
}

// The infinity streams, indexed by dimension count. Emptied when the process
// exits normally, the last entry first.
class InfinityCache {
 public:
  ~InfinityCache() {
    for (std::size_t i = entries.size(); i-- > 0;) {
      delete entries[i];
      entries[i] = nullptr;
    }
  }
  std::vector<StreamHandle*> entries;
};

InfinityCache& infinityCache() {
  static InfinityCache cache;
  return cache;
}

}  // namespace

void printStream(StreamInterface* s) {
  unsigned comps = 0;
  for (unsigned i = 0; i < s->getFieldCount(); ++i)
    comps += static_cast<unsigned>(s->getFieldType(i));
  const unsigned n = s->getElementCount();
  const unsigned dims = s->getDimension();
  // A line per row of the fastest extent; a stream without dimensions has a
  // single element and prints it on one line.
  const unsigned w = dims > 0 ? s->getFullExtents()[dims - 1] : n;
  const float* data = static_cast<const float*>(s->beginHostAccess(AccessRead));
  for (unsigned j = 0; j < n; ++j) {
    if (comps != 1) std::fputs("{", stdout);
    for (unsigned k = 0; k < comps; ++k) {
      if (k != 0) std::fputs(", ", stdout);
      printValue(data[static_cast<std::size_t>(j) * comps + k]);
    }
    std::fputs(comps == 1 ? " " : "}", stdout);
    if ((j + 1) % w == 0) std::fputs("\n", stdout);
  }
  s->endHostAccess(AccessRead);
}

namespace detail {

void readElementAt(StreamInterface* s, void* dst, std::initializer_list<unsigned> index) {
  // The stream reads as many indices as it has dimensions.
  VXR_CHECK(index.size() == s->getDimension(),
            "readElementAt: the number of indices differs from the stream's dimension count");
  s->readElement(dst, index.begin());
}

}  // namespace detail

namespace {

// What indexedCopy requires of its streams: an index of dst's dimension
// count and domain size (at most), one field with one component per source
// dimension, and source and destination elements of one size.
void checkIndexedCopy(StreamInterface* dst, StreamInterface* index, StreamInterface* src) {
  const unsigned index_dims = index->getDimension();
  const unsigned dst_dims = dst->getDimension();
  const unsigned src_dims = src->getDimension();
  VXR_PRECONDITION(index_dims == dst_dims);
  // Positions of the index address dst with the index's dimension count.
  VXR_CHECK(index_dims == dst_dims,
            "indexedCopy: index and destination differ in their dimension counts");

  const int* index_dmin = index->getDomainMin();
  const int* index_dmax = index->getDomainMax();
  const int* dst_dmin = dst->getDomainMin();
  const int* dst_dmax = dst->getDomainMax();
  for (unsigned i = 0; i < index_dims; ++i) {
    VXR_PRECONDITION(index_dmax[i] - index_dmin[i] == dst_dmax[i] - dst_dmin[i]);
    // A smaller index domain updates part of dst; a larger one would write
    // outside dst's domain.
    VXR_CHECK(static_cast<long long>(index_dmax[i]) - index_dmin[i] <=
                  static_cast<long long>(dst_dmax[i]) - dst_dmin[i],
              "indexedCopy: the index domain reaches outside the destination's domain");
  }

  VXR_PRECONDITION(index->getFieldCount() == 1);
  // The positions are read from the index's first field.
  VXR_CHECK(index->getFieldCount() >= 1, "indexedCopy: the index stream has no fields");
  const int index_type = index->getFieldType(0);
  VXR_PRECONDITION(index_type == (int) src_dims);
  // Every position must have exactly one component per source dimension.
  VXR_CHECK(index_type == static_cast<int>(src_dims),
            "indexedCopy: index components differ from the source's dimension count");

  const unsigned src_elemsize = src->getElementSize();
  const unsigned dst_elemsize = dst->getElementSize();
  VXR_PRECONDITION(src_elemsize == dst_elemsize);
  // Elements are copied between src and dst with src's size.
  VXR_CHECK(src_elemsize == dst_elemsize,
            "indexedCopy: source and destination element sizes differ");
}

// The source position (slowest first, into q) that the index element holds
// x-first, each component rounded to the nearest element.
void sourcePosition(const float* position, StreamInterface* src, std::vector<unsigned>& q) {
  const unsigned src_dims = src->getDimension();
  const int* src_dmin = src->getDomainMin();
  const int* src_dmax = src->getDomainMax();
  for (unsigned k = 0; k < src_dims; ++k) {
    const unsigned d = src_dims - 1 - k;
    const double rounded = static_cast<double>(position[k]) + 0.5;
    const long long span = static_cast<long long>(src_dmax[d]) - src_dmin[d];
    // Truncation keeps (-1, span) inside [0, span); NaN fails the test.
    VXR_CHECK(rounded > -1.0 && rounded < static_cast<double>(span),
              "indexedCopy: an index position lies outside the source stream");
    q[d] = static_cast<unsigned>(static_cast<long long>(rounded));
  }
}

// With updateSource the element function gets two copies of the source
// element: dst takes the source element, and the source takes whichever
// copy the function changed (only one of them may change).
// (The size keeps its name: the precondition's text is part of its report.)
void updateElement(unsigned char* src_ptr, unsigned char* dst_ptr, std::size_t src_elemsize,
                   ElementFunction fn, unsigned char* buf1, unsigned char* buf2) {
  std::memcpy(dst_ptr, src_ptr, src_elemsize);
  std::memcpy(buf1, src_ptr, src_elemsize);
  std::memcpy(buf2, src_ptr, src_elemsize);
  fn(buf1, buf2);
  if (memcmp(buf1, src_ptr, src_elemsize) != 0) {
    // Only one of the two copies may carry the new source element.
    // clang-format off
    VXR_PRECONDITION(memcmp(buf2, src_ptr, src_elemsize)==0);
    // clang-format on
    std::memcpy(src_ptr, buf1, src_elemsize);
  } else {
    std::memcpy(src_ptr, buf2, src_elemsize);
  }
}

// Odometer over a domain of `dims` dimensions, last fastest: false after the
// last position.
bool advance(std::vector<unsigned>& p, const int* dmin, const int* dmax) {
  for (std::size_t i = p.size(); i-- > 0;) {
    if (++p[i] < static_cast<unsigned>(dmax[i] - dmin[i])) return true;
    p[i] = 0;
  }
  return false;
}

}  // namespace

void indexedCopy(StreamInterface* dst, StreamInterface* index, StreamInterface* src,
                 ElementFunction fn, bool updateSource) {
  checkIndexedCopy(dst, index, src);
  const unsigned index_dims = index->getDimension();
  const int* index_dmin = index->getDomainMin();
  const int* index_dmax = index->getDomainMax();
  const unsigned src_elemsize = src->getElementSize();

  const unsigned srcFlags = updateSource ? AccessRead | AccessWrite : AccessRead;
  const unsigned dstFlags = updateSource ? AccessWrite : AccessRead | AccessWrite;
  void* indexData = index->beginHostAccess(AccessRead);
  void* srcData = src->beginHostAccess(srcFlags);
  void* dstData = dst->beginHostAccess(dstFlags);

  // Scratch copies of a source element for the element function.
  std::vector<unsigned char> scratch(2 * static_cast<std::size_t>(src_elemsize));
  std::vector<unsigned> p(index_dims, 0);
  std::vector<unsigned> q(src->getDimension(), 0);
  // An empty index domain has no positions.
  bool more = true;
  for (unsigned i = 0; i < index_dims; ++i)
    if (index_dmax[i] <= index_dmin[i]) more = false;

  for (; more; more = advance(p, index_dmin, index_dmax)) {
    sourcePosition(static_cast<const float*>(index->elementAddress(indexData, p.data())), src, q);
    unsigned char* src_ptr = static_cast<unsigned char*>(src->elementAddress(srcData, q.data()));
    unsigned char* dst_ptr = static_cast<unsigned char*>(dst->elementAddress(dstData, p.data()));
    if (updateSource) {
      updateElement(src_ptr, dst_ptr, src_elemsize, fn, scratch.data(),
                    scratch.data() + src_elemsize);
    } else {
      fn(src_ptr, dst_ptr);
    }
  }

  index->endHostAccess(AccessRead);
  src->endHostAccess(srcFlags);
  dst->endHostAccess(dstFlags);
}

StreamHandle* infinityStream(int dims) {
  VXR_CHECK(dims > 0, "infinityStream: the dimension count must be positive");
  std::vector<StreamHandle*>& entries = infinityCache().entries;
  const std::size_t slot = static_cast<std::size_t>(dims);
  if (slot < entries.size() && entries[slot] != nullptr) return entries[slot];
  if (entries.size() <= slot) entries.resize(slot + 1, nullptr);

  const std::vector<unsigned> extents(slot, 1u);
  const int types[] = {ElemFloat, -1};
  StreamHandle* handle = new StreamHandle(extents.data(), static_cast<unsigned>(dims), types);
  entries[slot] = handle;
  // 1 / floor(0.5), evaluated at run time: positive infinity.
  volatile float half = 0.5f;
  const float value = 1.0f / std::floor(half);
  handle->writeFromHost(&value);
  return handle;
}

}  // namespace vireo
