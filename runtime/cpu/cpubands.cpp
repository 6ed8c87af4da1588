#include "runtime/cpu/cpubands.h"

namespace vireo {
namespace {

// Measured with perf/band_benchmark on two cores: waking a sleeping worker
// costs the calling thread about 7 microseconds and the worker starts some
// 12 later, so a map alone gains on bands once it takes the calling thread
// alone about 50 microseconds, whatever its kernel (copy, 1 or 16
// operations per float). The copy, the quickest kernel per element, breaks
// even between 256 Ki and 512 Ki elements; from 512 Ki on every kernel
// gains. Maps that follow a run within the workers' poll
// (kPollBeforeSleeping) find them awake and pay no wake: there maps of
// 10 microseconds gain (Kestrel's float 512x512 copy maps, about 20
// microseconds alone, ran 1.17 times and its 16-operation ones, about 40,
// 1.5 times as fast on bands once the workers polled). A map of 10 to 50
// microseconds with the workers asleep loses at most the wake's 7.
constexpr std::size_t kMinimumBandedElements = std::size_t{1} << 19;
constexpr double kMinimumBandedSeconds = 10e-6;

// Measured with perf/ratios --cpu (Kestrel's downloads and readbacks on
// both cores against VXR_CPU_THREADS=1): copies of 4 MiB ran 1.3 to 1.5
// times and copies of 16 MiB 2.2 to 2.5 times as fast on both cores. A copy
// of 1 MiB breaks even with the workers asleep (BM_MemcpyOnThreads in
// perf/transfer_benchmark: 26 microseconds on both cores against 25 on one)
// and, with them awake, Kestrel's back-to-back 1 MiB downloads and readbacks
// ran 1.6 times as fast on both cores.
constexpr std::size_t kMinimumBandedTransferBytes = std::size_t{1} << 20;

std::atomic<std::size_t> gMinimumBandedElements{kMinimumBandedElements};
std::atomic<double> gMinimumBandedSeconds{kMinimumBandedSeconds};
std::atomic<std::size_t> gMinimumBandedTransferBytes{kMinimumBandedTransferBytes};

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

double minimumBandedSeconds() { return gMinimumBandedSeconds.load(std::memory_order_relaxed); }

void setMinimumBandedSeconds(double seconds) {
  gMinimumBandedSeconds.store(seconds, std::memory_order_relaxed);
}

void OneThreadTimes::note(std::size_t elements, double seconds) {
  if (elements < kMinimumTimedElements) return;
  const double perElement = seconds / static_cast<double>(elements);
  if (maps == 0 || perElement < secondsPerElement) secondsPerElement = perElement;
  if (maps < kTimedMapsBeforeBanding) ++maps;
}

bool worthBanding(std::size_t elements, const OneThreadTimes& times) {
  if (elements >= minimumBandedElements()) return true;
  if (elements < kMinimumTimedElements || times.maps < kTimedMapsBeforeBanding) return false;
  return times.secondsPerElement * static_cast<double>(elements) >= minimumBandedSeconds();
}

std::size_t minimumBandedTransferBytes() {
  return gMinimumBandedTransferBytes.load(std::memory_order_relaxed);
}

void setMinimumBandedTransferBytes(std::size_t bytes) {
  gMinimumBandedTransferBytes.store(bytes, std::memory_order_relaxed);
}

bool transferWorthBanding(std::size_t bytes, bool walkedOnBands) {
  return bytes >= minimumBandedTransferBytes() ||
         (walkedOnBands && bytes >= kMinimumTransferBytesAfterBands);
}

}  // namespace vireo
