// The benchmark's timer and its two result lines.
#ifndef KESTREL_BENCH_TIMING_H
#define KESTREL_BENCH_TIMING_H

namespace kestrel {

// Starts a timed region. The first call also reads the counter frequency,
// which every later report uses.
void startTimer();

// Both read the counter first (the end of the timed region), then print one
// line: the label, the rate (units x iterations in 2^30 per second), the size
// units / 2^20, the iteration count and the elapsed seconds.
void reportBandwidth(const char* label, int units, int iterations);  // GiB/sec
void reportOps(const char* label, int units, int iterations);        // BogoGFLOPS

}  // namespace kestrel

#endif  // KESTREL_BENCH_TIMING_H
