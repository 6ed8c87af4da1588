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

// Bands per thread: more than one, so that a thread the system holds back
// leaves work the others can take over.
constexpr unsigned kBandsPerThread = 4;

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

// The least number of output elements for which a map is split at all:
// below it the threads cost more than they gain. Tests lower it to split
// small domains.
std::size_t minimumBandedElements();
void setMinimumBandedElements(std::size_t elements);

}  // namespace vireo

#endif  // VIREO_RUNTIME_CPU_CPUBANDS_H
