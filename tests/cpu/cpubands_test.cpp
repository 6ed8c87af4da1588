// How a map's domain is cut into bands and the bands handed to threads:
// which dimension is cut and into how many bands, that the bands of an
// extent cover it once in order, and that the queue hands every band out
// once, a thread's own share first.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/cpubands.h"

namespace {

using vireo::BandQueue;
using vireo::BandSplit;
using vireo::bandRange;
using vireo::kBandsPerThread;
using vireo::splitIntoBands;

TEST(SplitIntoBands, CutsTheRowsOrElseTheWidestDimension) {
  struct Case {
    const char* name;
    std::vector<unsigned> extents;
    unsigned threads;
    unsigned dimension;
    unsigned count;
  };
  const Case cases[] = {
      {"one thread: one band", {512, 512}, 1, 0, 1},
      {"rows enough for every band", {512, 512}, 2, 0, 2 * kBandsPerThread},
      {"rows cut in as many bands as fit", {5, 512}, 2, 0, std::min(5u, 2 * kBandsPerThread)},
      {"as many rows as threads", {3, 100}, 3, 0, 3},
      {"fewer rows than threads: the rows are cut", {2, 100}, 4, 1, 4 * kBandsPerThread},
      {"one row", {1, 1000}, 2, 1, 2 * kBandsPerThread},
      {"1-D", {1000}, 3, 0, 3 * kBandsPerThread},
      {"3-D with one plane", {1, 2, 9}, 4, 2, std::min(9u, 4 * kBandsPerThread)},
      {"no dimension as long as the threads: the widest", {3, 5, 2}, 8, 1, 5},
      {"widest ties: the slowest", {3, 3}, 8, 0, 3},
      {"a single element", {1, 1, 1, 1}, 4, 0, 1},
      {"4-D, second dimension long enough", {1, 7, 2, 2}, 6, 1, std::min(7u, 6 * kBandsPerThread)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BandSplit split =
        splitIntoBands(c.extents.data(), static_cast<unsigned>(c.extents.size()), c.threads);
    EXPECT_EQ(split.dimension, c.dimension);
    EXPECT_EQ(split.count, c.count);
  }
}

// Seeded extents and counts: the bands are in order, meet end to end, cover
// [0, extent) and differ in size by at most one.
TEST(BandRange, BandsCoverTheExtentOnceInOrder) {
  const std::uint32_t seed = 2112;
  std::mt19937 rng(seed);
  for (int n = 0; n < 500; ++n) {
    const unsigned extent = std::uniform_int_distribution<unsigned>(1, 5000)(rng);
    const unsigned count = std::uniform_int_distribution<unsigned>(1, std::min(extent, 64u))(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(n) + ": extent " +
                 std::to_string(extent) + ", " + std::to_string(count) + " bands");
    unsigned expectedBegin = 0, smallest = extent, largest = 0;
    for (unsigned b = 0; b < count; ++b) {
      unsigned begin = 0, end = 0;
      bandRange(extent, count, b, begin, end);
      ASSERT_EQ(begin, expectedBegin);
      ASSERT_LT(begin, end);
      smallest = std::min(smallest, end - begin);
      largest = std::max(largest, end - begin);
      expectedBegin = end;
    }
    ASSERT_EQ(expectedBegin, extent);
    ASSERT_LE(largest - smallest, 1u);
  }
}

TEST(BandQueue, AThreadTakesItsOwnShareFirstThenTheOthers) {
  // 10 bands for 3 threads: shares [0, 3), [3, 6), [6, 10).
  BandQueue queue(10, 3);
  std::vector<unsigned> taken;
  for (unsigned band = queue.next(1); band < 10; band = queue.next(1)) taken.push_back(band);
  EXPECT_EQ(taken, (std::vector<unsigned>{3, 4, 5, 6, 7, 8, 9, 0, 1, 2}));
  EXPECT_EQ(queue.next(0), 10u);
  EXPECT_EQ(queue.next(2), 10u);
}

TEST(BandQueue, MoreThreadsThanBandsLeaveSomeWithout) {
  // Shares of 2 bands for 4 threads: [0, 0), [0, 1), [1, 1), [1, 2).
  BandQueue queue(2, 4);
  std::vector<unsigned> taken;
  for (unsigned t = 0; t < 4; ++t) taken.push_back(queue.next(t));
  EXPECT_EQ(taken, (std::vector<unsigned>{0, 1, 2, 2}));
  for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(queue.next(t), 2u);
}

// Threads taking bands at once: every band once, none twice.
TEST(BandQueue, EveryBandGoesToExactlyOneThread) {
  constexpr unsigned kThreads = 6;
  constexpr unsigned kBands = 5000;
  for (int round = 0; round < 20; ++round) {
    BandQueue queue(kBands, kThreads);
    std::vector<std::atomic<int>> takes(kBands);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (unsigned band = queue.next(t); band < kBands; band = queue.next(t)) ++takes[band];
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (unsigned band = 0; band < kBands; ++band)
      ASSERT_EQ(takes[band].load(), 1) << "round " << round << ", band " << band;
  }
}

}  // namespace

using Notes = std::vector<std::pair<std::size_t, double>>;

// `count` maps of `elements` elements that took `seconds` each.
Notes maps(unsigned count, std::size_t elements, double seconds) {
  return Notes(count, {elements, seconds});
}

// Hand-worked decisions, with the element threshold at 512 Ki and the time
// threshold at 50 microseconds: maps noted as (elements, seconds).
TEST(WorthBanding, BySizeOrByTheKernelsTimesOnOneThread) {
  struct Case {
    const char* name;
    Notes notes;
    std::size_t elements;
    bool banded;
  };
  const Notes nanosecondEach = maps(4, 10000, 10000e-9);
  const Case cases[] = {
      {"at the element threshold, never timed", {}, 524288, true},
      {"below it, never timed", {}, 524287, false},
      {"100 microseconds on one thread", nanosecondEach, 100000, true},
      {"49 microseconds", nanosecondEach, 49000, false},
      {"below the timed size, however slow", maps(4, 4096, 1.0), 4095, false},
      {"at the timed size", maps(4, 4096, 1.0), 4096, true},
      {"three maps timed are too few", maps(3, 10000, 1.0), 100000, false},
      {"the quickest map counts, not the first",
       {{10000, 1.0}, {10000, 1e-6}, {10000, 1e-6}, {10000, 1e-6}},
       100000,
       false},
      {"a slow map after quick ones changes nothing",
       {{10000, 1e-6}, {10000, 1e-6}, {10000, 1e-6}, {10000, 1.0}, {10000, 1.0}},
       100000,
       false},
      {"maps below the timed size are not noted", maps(8, 4095, 1.0), 100000, false},
  };
  const std::size_t savedElements = vireo::minimumBandedElements();
  const double savedSeconds = vireo::minimumBandedSeconds();
  vireo::setMinimumBandedElements(524288);
  vireo::setMinimumBandedSeconds(50e-6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vireo::OneThreadTimes times;
    for (const auto& note : c.notes) times.note(note.first, note.second);
    EXPECT_EQ(vireo::worthBanding(c.elements, times), c.banded);
  }
  vireo::OneThreadTimes slow;
  for (int m = 0; m < 4; ++m) slow.note(10000, 1.0);
  vireo::setMinimumBandedElements(std::numeric_limits<std::size_t>::max());
  vireo::setMinimumBandedSeconds(std::numeric_limits<double>::infinity());
  EXPECT_FALSE(vireo::worthBanding(std::size_t{1} << 30, slow)) << "both thresholds raised";
  vireo::setMinimumBandedElements(savedElements);
  vireo::setMinimumBandedSeconds(savedSeconds);
}

// With the threshold at 2 MiB: a transfer copies on the threads from there
// on, and from 1 MiB on when the last map over its stream ran on bands.
TEST(TransferWorthBanding, FromTheThresholdOrFromLessAfterAMapOnBands) {
  struct Case {
    std::size_t bytes;
    bool walkedOnBands;
    bool banded;
  };
  const Case cases[] = {
      {2 << 20, false, true},        {(2 << 20) - 1, false, false}, {(2 << 20) - 1, true, true},
      {1 << 20, true, true},         {(1 << 20) - 1, true, false},  {1 << 20, false, false},
  };
  const std::size_t saved = vireo::minimumBandedTransferBytes();
  vireo::setMinimumBandedTransferBytes(2 << 20);
  for (const Case& c : cases) {
    EXPECT_EQ(vireo::transferWorthBanding(c.bytes, c.walkedOnBands), c.banded)
        << c.bytes << " bytes, " << (c.walkedOnBands ? "after" : "not after") << " a map on bands";
  }
  vireo::setMinimumBandedTransferBytes(saved);
}
