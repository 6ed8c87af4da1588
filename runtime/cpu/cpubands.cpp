#include "runtime/cpu/cpubands.h"

namespace vireo {
namespace {

// Measured with perf/band_benchmark on two cores: waking the workers and
// waiting for the last band costs some microseconds, about what the copy
// kernel, the cheapest per element, takes for 32 Ki elements; the copy
// breaks even between 128 Ki and 256 Ki elements, where kernels of more
// arithmetic per element already run nearly twice as fast on bands.
constexpr std::size_t kMinimumBandedElements = std::size_t{1} << 17;

std::atomic<std::size_t> gMinimumBandedElements{kMinimumBandedElements};

}  // namespace

BandSplit splitIntoBands(const unsigned* extents, unsigned dims, unsigned threads) {
  BandSplit split;
  if (threads <= 1 || dims == 0) return split;
  unsigned widest = 0;
  split.dimension = dims;
  for (unsigned d = 0; d < dims && split.dimension == dims; ++d) {
    if (extents[d] >= threads) split.dimension = d;
    if (extents[d] > extents[widest]) widest = d;
  }
  if (split.dimension == dims) split.dimension = widest;
  const unsigned extent = extents[split.dimension];
  const unsigned wanted = threads * kBandsPerThread;
  split.count = extent < wanted ? extent : wanted;
  if (split.count == 0) split.count = 1;
  return split;
}

void bandRange(unsigned extent, unsigned count, unsigned band, unsigned& begin, unsigned& end) {
  begin = static_cast<unsigned>(static_cast<unsigned long long>(extent) * band / count);
  end = static_cast<unsigned>(static_cast<unsigned long long>(extent) * (band + 1) / count);
}

BandQueue::BandQueue(unsigned count, unsigned threads) : count_(count), shares_(threads) {
  for (unsigned t = 0; t < threads; ++t) {
    unsigned begin = 0;
    bandRange(count, threads, t, begin, shares_[t].end);
    shares_[t].next.store(begin, std::memory_order_relaxed);
  }
}

unsigned BandQueue::next(unsigned thread) {
  const auto threads = static_cast<unsigned>(shares_.size());
  for (unsigned i = 0; i < threads; ++i) {
    Share& share = shares_[(thread + i) % threads];
    // A share is done once its counter reaches its end; a taker that finds
    // it there leaves it alone.
    if (share.next.load(std::memory_order_relaxed) >= share.end) continue;
    const unsigned band = share.next.fetch_add(1, std::memory_order_relaxed);
    if (band < share.end) return band;
  }
  return count_;
}

std::size_t minimumBandedElements() {
  return gMinimumBandedElements.load(std::memory_order_relaxed);
}

void setMinimumBandedElements(std::size_t elements) {
  gMinimumBandedElements.store(elements, std::memory_order_relaxed);
}

}  // namespace vireo
