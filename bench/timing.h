// The benchmark's timer and its two result lines.
#ifndef KESTREL_BENCH_TIMING_H
#define KESTREL_BENCH_TIMING_H

namespace kestrel {

// One timed region: its elapsed seconds and the rate its line printed.
struct Measurement {
  double seconds = 0;
  double rate = 0;
};

// Starts a timed region. The first call also reads the counter frequency,
// which every later report uses.
void startTimer();

// Both first wait until the device has finished everything the timed loop
// issued (vireo::finish: a driver that queues draws returns before running
// them), then read the counter (the end of the timed region), then print one
// line: the label, the rate (units x iterations in 2^30 per second), the size
// units / 2^20, the iteration count and the elapsed seconds. They return the
// elapsed seconds and the rate.
Measurement reportBandwidth(const char* label, int units, int iterations);  // GiB/sec
Measurement reportOps(const char* label, int units, int iterations);        // BogoGFLOPS

}  // namespace kestrel

#endif  // KESTREL_BENCH_TIMING_H
