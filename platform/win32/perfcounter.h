// Stand-in for the Windows high-resolution performance counter, over
// clock_gettime(CLOCK_MONOTONIC). Same contract: a frequency in counts per
// second and a signed 64-bit count that grows monotonically.
#ifndef KESTREL_PLATFORM_WIN32_PERFCOUNTER_H
#define KESTREL_PLATFORM_WIN32_PERFCOUNTER_H

#include <cstdint>

struct LARGE_INTEGER {
  std::int64_t QuadPart;
};

// Stores the frequency: 1,000,000,000 counts per second. Returns nonzero.
int QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Stores the current count (nanoseconds of the monotonic clock). Returns
// nonzero on success, 0 if the clock cannot be read.
int QueryPerformanceCounter(LARGE_INTEGER* count);

#endif  // KESTREL_PLATFORM_WIN32_PERFCOUNTER_H
