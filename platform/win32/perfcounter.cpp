/*
 * Folds the monotonic clock's seconds and nanoseconds into one count; a failed clock read leaves
 * the caller's count untouched.
 */
#include "platform/win32/perfcounter.h"

#include <ctime>

int QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 1000000000;
  return 1;
}

int QueryPerformanceCounter(LARGE_INTEGER* count) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  count->QuadPart = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  return 1;
}
