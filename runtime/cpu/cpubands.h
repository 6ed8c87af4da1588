// How the CPU back end splits a map's output domain into bands and hands
// them to its threads: arithmetic on extents and a shared counter per
// thread, no streams.
#ifndef VIREO_RUNTIME_CPU_CPUBANDS_H
#define VIREO_RUNTIME_CPU_CPUBANDS_H

#include <atomic>
#include <cstddef>
#include <vector>

namespace vireo {

// Bands cut one dimension of the output domain into `count` consecutive
// ranges; every other dimension stays whole, so each band is a box.
struct BandSplit {
  unsigned dimension = 0;
  unsigned count = 1;
};

// Bands per thread: one. A thread that finishes its band takes over the band
// of a thread that has not started yet, whole. With more, smaller bands the
// first thread to start (the calling one) took bands from threads only a
// moment behind it, and their rows then moved from core to core between a
// download, a map and a readback. Measured with Kestrel on 15 threads, four
// bands per thread against one: most 512x512 dor and do lines at 0.5 to 0.7
// of the speed (the 64-operation ones 0.85 to 0.9), the 512x512 transfers at
// 0.75 to 0.9, the 1024x1024 maps about the same. The cost: a thread held
// back in the middle of its band holds the run back for all of it.
constexpr unsigned kBandsPerThread = 1;

// The split of a domain of `extents` (dims entries, slowest first, none 0)
// for `threads` threads: along the slowest dimension whose extent is at
// least `threads` (the rows, in a domain of as many rows as threads or
// more), else along the dimension of the greatest extent (the slowest of
// equals), into threads * kBandsPerThread bands or as many as the extent
// has positions. One thread gives count 1.
BandSplit splitIntoBands(const unsigned* extents, unsigned dims, unsigned threads);

// Band `band` of `count` over an extent: [begin, end), sizes differing by
// at most one, in order, together covering [0, extent) once.
void bandRange(unsigned extent, unsigned count, unsigned band, unsigned& begin, unsigned& end);

// Hands out bands 0 .. count - 1 to `threads` threads, each band once. Each
// thread has a share of consecutive bands (the same share every run, so
// that a repeated map finds its band's data in the same core's caches) and
// takes those first, in order; then it takes what is left of the others'.
// next() may be called from all the threads at once.
class BandQueue {
 public:
  BandQueue(unsigned count, unsigned threads);
  // The next band for thread `thread`, or count once every band is taken.
  unsigned next(unsigned thread);

 private:
  struct alignas(64) Share {
    std::atomic<unsigned> next{0};
    unsigned end = 0;
  };
  unsigned count_;
  std::vector<Share> shares_;
};

// Whether a map is cut into bands. Waking the workers and waiting for the
// last band costs about the same whatever the kernel, so what decides is how
// long the map would take the calling thread alone: a kernel of many
// operations per element gains on a domain where a copy loses. A map is cut
//  - when it has at least minimumBandedElements() output elements (so large
//    that any kernel gains), or else
//  - when it has at least kMinimumTimedElements and the same kernel object's
//    maps on the calling thread say it would take it minimumBandedSeconds()
//    or more there.
// Tests lower the thresholds to cut small domains.
std::size_t minimumBandedElements();
void setMinimumBandedElements(std::size_t elements);
double minimumBandedSeconds();
void setMinimumBandedSeconds(double seconds);

// Maps smaller than this are neither timed nor cut by their time: a clock
// read would be a large part of their cost, and they are far below any
// break-even.
constexpr std::size_t kMinimumTimedElements = 4096;
// Maps on one thread timed before their times count: the first maps of a
// kernel also pay for first touches of their outputs' memory and cold
// caches, and run several times slower than the ones that follow.
constexpr unsigned kTimedMapsBeforeBanding = 4;

// What one kernel object's maps took on the calling thread alone.
struct OneThreadTimes {
  // Maps noted, counting up to kTimedMapsBeforeBanding.
  unsigned maps = 0;
  // The quickest of them, per output element.
  double secondsPerElement = 0;
  // Notes a map of `elements` output elements that took `seconds`; maps
  // below kMinimumTimedElements are left out.
  void note(std::size_t elements, double seconds);
};

// Whether a map of `elements` output elements, of a kernel whose maps on one
// thread took `times`, is cut into bands (see above).
bool worthBanding(std::size_t elements, const OneThreadTimes& times);

// Whether a download into or a readback out of a stream, of `bytes`, copies
// on the worker threads, in the bands a map over the stream's domain would
// be cut into: from minimumBandedTransferBytes() on (tests lower it), where
// the threads copy faster than one; and from kMinimumTransferBytesAfterBands
// on when the last map that walked the stream ran on bands, so that the
// rows each core walks stay in its own cache (copied by one thread, half of
// them would move from one core's cache to the other's on every
// transfer).
std::size_t minimumBandedTransferBytes();
void setMinimumBandedTransferBytes(std::size_t bytes);
constexpr std::size_t kMinimumTransferBytesAfterBands = std::size_t{1} << 20;
bool transferWorthBanding(std::size_t bytes, bool walkedOnBands);

}  // namespace vireo

#endif  // VIREO_RUNTIME_CPU_CPUBANDS_H
