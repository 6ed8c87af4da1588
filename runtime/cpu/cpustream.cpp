/*
 * Keeps stream elements in one block of host memory and copies them to and from densely packed
 * caller buffers. Extents and domains are held slowest dimension first, and computeLayout derives
 * from them the spans and byte strides that addressing and transfers read, so it must run again
 * after either changes. A transfer checks the domain, then copies it as one band on the calling
 * thread or as several on the pool. Views and shadows run the same code over data that another
 * stream provides.
 */
#include "runtime/cpu/cpustream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/check.h"
#include "runtime/cpu/cpubands.h"
#include "runtime/cpu/cpupool.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "cpustream";
}

CPUStream::CPUStream(unsigned fieldCount, const int* fieldTypes, unsigned dims,
                     const unsigned* extents)
    : fieldTypes_(fieldTypes, fieldTypes + fieldCount),
      dims_(dims),
      domainMin_(dims, 0),
      domainMax_(dims),
      pos_(dims),
      ownedExtents_(extents, extents + dims) {
  // Points into the stream's own copy, so the caller's array need not outlive the constructor.
  extents_ = ownedExtents_.data();
  elementCount_ = 1;
  for (unsigned i = 0; i < dims; ++i) {
    domainMax_[i] = static_cast<int>(extents[i]);
    elementCount_ *= extents[i];
  }
  elementSize_ = getElementSize();
  if (elementSize_ != 0) {
    // The nothrow form returns null on failure, which the check below can report; the plain form
    // would throw past it.
    ownedData_.reset(new (std::nothrow) char[static_cast<std::size_t>(elementSize_) *
                                             elementCount_]);
    VXR_CHECK(ownedData_ != nullptr, "Unable to allocate the stream's data");
    data_ = ownedData_.get();
  } else {
    std::fprintf(stderr, "Failure to produce stream: 0 types.\n");
  }
  byteSize_ = static_cast<std::size_t>(elementSize_) * elementCount_;
  computeLayout();
}

CPUStream::~CPUStream() = default;

void CPUStream::computeLayout() {
  spans_.resize(dims_);
  strideBytes_.resize(dims_);
  std::size_t stride = elementSize_;
  // Strides come from the extents and spans from the domain, so a view keeps the strides of the
  // whole data. With extents {4, 3} and 8-byte elements the strides are {24, 8}.
  for (unsigned i = dims_; i-- > 0;) {
    spans_[i] = static_cast<unsigned>(domainMax_[i] - domainMin_[i]);
    strideBytes_[i] = stride;
    stride *= extents_[i];
  }
}

void* CPUStream::beginHostAccess(unsigned) { return data_; }

void CPUStream::endHostAccess(unsigned) {}

bool CPUStream::isAddressable() const {
  if (dims_ == 0) return false;
  for (unsigned i = 0; i < dims_; ++i) {
    // Widened to a signed 64-bit type because comparing a negative int with an unsigned extent
    // would turn it into a huge positive number.
    const long long lo = domainMin_[i];
    const long long hi = domainMax_[i];
    if (lo < 0 || lo > hi || hi > extents_[i] || lo >= extents_[i]) return false;
  }
  return true;
}

// With extents {4, 3}, 8-byte elements and the domain [1, 3) x [0, 2), first is 24 and last is 56,
// so the range is bytes 24 to 64. It also takes in the element at byte 40, which lies between the
// domain's rows.
CPUStream::ByteRange CPUStream::domainBytes() const {
  std::size_t first = 0;
  std::size_t last = 0;
  for (unsigned i = 0; i < dims_; ++i) {
    // An empty dimension is still addressed at its minimum.
    const auto lo = static_cast<std::size_t>(domainMin_[i]);
    const std::size_t hi = spans_[i] > 0 ? lo + spans_[i] - 1 : lo;
    first += lo * strideBytes_[i];
    last += hi * strideBytes_[i];
  }
  return {data_ + first, data_ + last + elementSize_};
}

void* CPUStream::scaledElementAddress(const unsigned* position,
                                      const unsigned* outExtents, unsigned outDims) {
  for (unsigned i = 0; i < dims_; ++i) {
    const unsigned long long span = static_cast<unsigned>(domainMax_[i] - domainMin_[i]);
    // Scales an output position to the domain's span, rounding down: span 4, output extent 8 and
    // position 5 give 2. The result is built in the member pos_, so threads must not share one
    // stream here; scaledAddress uses no such scratch.
    pos_[i] = i < outDims ? static_cast<unsigned>(span * position[i] / outExtents[i]) : 0;
  }
  return elementAddress(data_, pos_.data());
}

template <bool kToHost>
void CPUStream::transfer(char* host) {
  // The code below reads spans_[0] and counts down from dims_ - 1, both of which need a dimension.
  VXR_CHECK(dims_ > 0, "transfer with a stream without dimensions");
  std::size_t bytes = elementSize_;
  for (unsigned i = 0; i < dims_; ++i) {
    VXR_CHECK(domainMin_[i] >= 0 && domainMin_[i] <= domainMax_[i] &&
                  static_cast<unsigned>(domainMax_[i]) <= extents_[i],
              "transfer through a stream domain that lies outside the stream's data");
    bytes *= spans_[i];
  }
  if (bytes == 0) return;  // no elements, or a stream without fields
  if (transferWorthBanding(bytes, walkedOnBands_) && transferOnBands<kToHost>(host)) return;
  // Also reached when transferOnBands declines, which it does before any byte is copied.
  transferBand<kToHost>(host, 0, 0, spans_[0]);
}

template <bool kToHost>
bool CPUStream::transferOnBands(char* host) {
  CPUPool& pool = CPUPool::instance();
  const BandSplit split = splitIntoBands(spans_.data(), dims_, pool.threads());
  if (split.count <= 1) return false;
  const unsigned takers = std::min(pool.threads(), split.count);
  BandQueue queue(split.count, takers);
  auto copyBands = [&](unsigned thread) {
    // A thread keeps drawing bands until the queue answers with split.count or more.
    for (unsigned band = queue.next(thread); band < split.count; band = queue.next(thread)) {
      unsigned begin = 0, end = 0;
      bandRange(spans_[split.dimension], split.count, band, begin, end);
      transferBand<kToHost>(host, split.dimension, begin, end);
    }
  };
  return pool.run(takers, copyBands);
}

template <bool kToHost>
void CPUStream::transferBand(char* host, unsigned dimension, unsigned begin, unsigned end) {
  std::vector<unsigned> first(dims_, 0);
  std::vector<unsigned> stop(spans_);
  first[dimension] = begin;
  stop[dimension] = end;
  // Dimensions `outer` to the last form one block of consecutive bytes, in
  // the data and in `host` alike, wherever every dimension faster than
  // `outer` is whole: the domain spans the stream's extent and the band all
  // of it. A whole stream is one block.
  unsigned outer = dims_ - 1;
  while (outer > 0 && first[outer] == 0 && stop[outer] == extents_[outer]) --outer;
  // With extents {4, 3}, 8-byte elements and whole rows, rows 1 to 3 (exclusive) are a single copy
  // of 48 bytes. If the domain takes only two elements of each row, outer stays 1 and each row is
  // a copy of 16 bytes.
  std::size_t blockBytes = elementSize_;
  for (unsigned i = outer; i < dims_; ++i) blockBytes *= stop[i] - first[i];
  std::vector<unsigned> idx(first);
  // Copies before it tests for the end, so the band must not be empty; transfer has already
  // returned for an empty domain.
  for (;;) {
    char* block = data_;
    std::size_t hostOffset = 0;
    std::size_t hostStride = elementSize_;
    for (unsigned i = dims_; i-- > 0;) {
      // Indices count from the domain's corner. The data side adds the domain's minimum and uses
      // the stream's strides, while the host side is packed by spans.
      block += (static_cast<std::size_t>(idx[i]) + domainMin_[i]) * strideBytes_[i];
      hostOffset += idx[i] * hostStride;
      hostStride *= spans_[i];
    }
    if (kToHost) {
      std::memcpy(host + hostOffset, block, blockBytes);
    } else {
      std::memcpy(block, host + hostOffset, blockBytes);
    }
    // Odometer over the dimensions before `outer`, slowest last.
    unsigned i = outer;
    for (;;) {
      // No slower dimension is left to advance, so the last block is done; with outer at 0 that is
      // after the first copy.
      if (i == 0) return;
      --i;
      if (++idx[i] < stop[i]) break;
      idx[i] = first[i];
    }
  }
}

void CPUStream::writeFromHost(const void* src) {
  // The cast only lets both directions share one template: with kToHost false the buffer is read
  // and not written.
  transfer<false>(static_cast<char*>(const_cast<void*>(src)));
}

void CPUStream::readToHost(void* dst) { transfer<true>(static_cast<char*>(dst)); }

CPUStream* CPUStream::makeView(const int* startXFirst, const int* endXFirst, unsigned n) {
  auto* v = new CPUStream();
  v->fieldTypes_ = fieldTypes_;
  v->elementSize_ = elementSize_;
  v->elementCount_ = elementCount_;
  v->dims_ = dims_;
  v->data_ = data_;
  v->extents_ = extents_;
  v->byteSize_ = byteSize_;
  v->domainMin_.resize(dims_);
  v->domainMax_.resize(dims_);
  v->pos_.resize(dims_);
  for (unsigned i = 0; i < n; ++i) {
    // Corners come x-first and are stored slowest first, hence the reversed index, and both count
    // from this domain's minimum. For a domain starting at {2, 1}, start (1, 0) and end (3, 2)
    // give the minimum {2, 2} and the maximum {4, 4}.
    v->domainMin_[i] = domainMin_[i] + startXFirst[n - 1 - i];
    v->domainMax_[i] = domainMin_[i] + endXFirst[n - 1 - i];
  }
  v->view_ = true;
  v->computeLayout();
  return v;
}

Stream* CPUStream::domain(const int4& start, const int4& end) {
  const unsigned dims = dims_;
  VXR_PRECONDITION(dims == 4);
  VXR_CHECK(dims == 4, "4-D domain of a stream that is not 4-D");
  const int s[] = {start.x, start.y, start.z, start.w};
  const int e[] = {end.x, end.y, end.z, end.w};
  return makeView(s, e, 4);
}

Stream* CPUStream::domain(const int3& start, const int3& end) {
  const unsigned dims = dims_;
  VXR_PRECONDITION(dims == 3);
  VXR_CHECK(dims == 3, "3-D domain of a stream that is not 3-D");
  const int s[] = {start.x, start.y, start.z};
  const int e[] = {end.x, end.y, end.z};
  return makeView(s, e, 3);
}

Stream* CPUStream::domain(const int2& start, const int2& end) {
  const unsigned dims = dims_;
  VXR_PRECONDITION(dims == 2);
  VXR_CHECK(dims == 2, "2-D domain of a stream that is not 2-D");
  const int s[] = {start.x, start.y};
  const int e[] = {end.x, end.y};
  return makeView(s, e, 2);
}

Stream* CPUStream::domain(int start, int end) {
  const unsigned dims = dims_;
  VXR_PRECONDITION(dims == 1);
  VXR_CHECK(dims == 1, "1-D domain of a stream that is not 1-D");
  return makeView(&start, &end, 1);
}

CPUStreamShadow::CPUStreamShadow(StreamInterface* s, unsigned flags)
    : shadowed_(s), flags_(flags) {
  const unsigned fieldCount = s->getFieldCount();
  for (unsigned i = 0; i < fieldCount; ++i) fieldTypes_.push_back(s->getFieldType(i));
  dims_ = s->getDimension();
  elementSize_ = s->getElementSize();
  elementCount_ = s->getElementCount();
  // The access stays open until the destructor, because data_ is used for as long as the shadow
  // exists.
  data_ = static_cast<char*>(s->beginHostAccess(flags));
  extentsCopy_.assign(s->getFullExtents(), s->getFullExtents() + dims_);
  extents_ = extentsCopy_.data();
  domainMin_.assign(s->getDomainMin(), s->getDomainMin() + dims_);
  domainMax_.assign(s->getDomainMax(), s->getDomainMax() + dims_);
  pos_.resize(dims_);
  byteSize_ = static_cast<std::size_t>(elementSize_) * elementCount_;
  view_ = true;
  computeLayout();
}

CPUStreamShadow::~CPUStreamShadow() { shadowed_->endHostAccess(flags_); }

}  // namespace vireo
