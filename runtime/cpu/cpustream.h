// Streams of the CPU back end: data in host memory.
#ifndef VIREO_RUNTIME_CPU_CPUSTREAM_H
#define VIREO_RUNTIME_CPU_CPUSTREAM_H

#include <cstddef>
#include <memory>
#include <vector>

#include "vireo/vxr.h"

namespace vireo {

// A stream whose data block lives in host memory. A plain stream owns its data
// and extents; a domain view shares them with the stream it was made from
// (which must outlive the view) and owns only its domain.
class CPUStream : public Stream {
 public:
  // A new stream of `dims` extents (slowest first); data uninitialised. A
  // stream without fields gets no data and a message on standard error.
  CPUStream(unsigned fieldCount, const int* fieldTypes, unsigned dims,
            const unsigned* extents);
  ~CPUStream() override;

  void* beginHostAccess(unsigned flags) override;
  void endHostAccess(unsigned flags) override;
  const unsigned* getFullExtents() const override { return extents_; }
  unsigned getDimension() const override { return dims_; }
  const int* getDomainMin() const override { return domainMin_.data(); }
  const int* getDomainMax() const override { return domainMax_.data(); }
  unsigned getFieldCount() const override {
    return static_cast<unsigned>(fieldTypes_.size());
  }
  int getFieldType(unsigned i) const override { return fieldTypes_[i]; }
  unsigned getElementCount() const override { return elementCount_; }
  void* scaledElementAddress(const unsigned* position, const unsigned* outExtents,
                             unsigned outDims) override;
  bool isHostStream() const override { return true; }

  // Copies the domain's elements, one block copy per row, or per run of
  // rows where they lie end to end (a whole stream is one copy); where
  // transferWorthBanding says so, on the worker threads, in the bands a map
  // over the domain is cut into (so that a kernel that follows finds each
  // band's rows in the cache of the core that walks them). A domain that
  // does not lie inside the data is reported and ends the process.
  void writeFromHost(const void* src) override;
  void readToHost(void* dst) override;
  // Views on [start, end) of the current domain, corners x-first. The corners
  // are not checked here; transfers and kernels check the view's domain.
  Stream* domain(const int4& start, const int4& end) override;
  Stream* domain(const int3& start, const int3& end) override;
  Stream* domain(const int2& start, const int2& end) override;
  Stream* domain(int start, int end) override;

  // Whether the last map that walked this stream (as an input or an output)
  // ran on bands on the worker threads; transfers through the stream follow
  // it. Set by the kernel after each map.
  bool walkedOnBands() const { return walkedOnBands_; }
  void setWalkedOnBands(bool onBands) { walkedOnBands_ = onBands; }

  // Size in bytes of the whole data block.
  std::size_t getByteSize() const { return byteSize_; }
  char* data() const { return data_; }

  // Bytes [begin, end) of memory.
  struct ByteRange {
    const char* begin;
    const char* end;
    bool overlaps(const ByteRange& other) const {
      return begin < other.end && other.begin < end;
    }
  };
  // The whole data block.
  ByteRange dataBytes() const { return {data_, data_ + byteSize_}; }
  // From the domain's first element to the end of its last: every element
  // the runtime addresses through this stream lies inside. Requires
  // isAddressable().
  ByteRange domainBytes() const;

  // True when every element the runtime may address through this stream lies
  // inside the data: 0 <= min <= max <= extent and min < extent in every
  // dimension (an empty dimension is still addressed at its minimum).
  bool isAddressable() const;

  // The element that output `position` maps onto, as scaledElementAddress
  // computes it, without the virtual call or the element check: the caller
  // has established isAddressable() and that position lies in outExtents.
  void* scaledAddress(const unsigned* position, const unsigned* outExtents,
                      unsigned outDims) const {
    std::size_t offset = 0;
    for (unsigned i = 0; i < dims_; ++i) {
      std::size_t p = 0;
      if (i < outDims) {
        const unsigned span = spans_[i];
        // Equal sizes need no scaling; 64-bit products cannot overflow.
        p = span == outExtents[i]
                ? position[i]
                : static_cast<std::size_t>(
                      static_cast<unsigned long long>(span) * position[i] / outExtents[i]);
      }
      offset += (p + static_cast<std::size_t>(domainMin_[i])) * strideBytes_[i];
    }
    return data_ + offset;
  }

 protected:
  // A view or shadow: every field is set by the derived constructor.
  CPUStream() = default;
  // Fills the per-dimension spans and byte strides from extents and domain.
  void computeLayout();
  CPUStream* makeView(const int* startXFirst, const int* endXFirst, unsigned n);

  std::size_t byteSize_ = 0;
  unsigned elementSize_ = 0;
  std::vector<int> fieldTypes_;
  char* data_ = nullptr;
  unsigned dims_ = 0;
  unsigned elementCount_ = 0;
  const unsigned* extents_ = nullptr;
  std::vector<int> domainMin_;
  std::vector<int> domainMax_;
  std::vector<unsigned> pos_;
  bool view_ = false;
  bool walkedOnBands_ = false;

 private:
  template <bool kToHost>
  void transfer(char* host);
  // Copies the domain on the worker threads; false, having copied nothing,
  // where it is not cut (one thread, a single position, a busy pool).
  template <bool kToHost>
  bool transferOnBands(char* host);
  // Copies the part of the domain whose coordinate along `dimension` lies in
  // [begin, end), every other dimension whole, between its elements and
  // theirs in `host`, which holds the whole domain densely in row order.
  template <bool kToHost>
  void transferBand(char* host, unsigned dimension, unsigned begin, unsigned end);

  std::unique_ptr<char[]> ownedData_;
  std::vector<unsigned> ownedExtents_;
  std::vector<unsigned> spans_;
  std::vector<std::size_t> strideBytes_;
};

// A CPU stream over the host data of a stream of another kind, so that CPU
// kernels can address it. It holds the host access for its lifetime (ended,
// with the same flags, when it is destroyed) and no reference.
class CPUStreamShadow : public CPUStream {
 public:
  CPUStreamShadow(StreamInterface* s, unsigned flags);
  ~CPUStreamShadow() override;

 private:
  StreamInterface* shadowed_;
  unsigned flags_;
  std::vector<unsigned> extentsCopy_;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_CPU_CPUSTREAM_H
