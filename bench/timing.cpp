#include "bench/timing.h"

#include <cstdint>

#include "bench/output.h"
#include "bench/progress.h"
#include "platform/win32/perfcounter.h"
#include "vireo/vxr.h"

namespace kestrel {
namespace {

struct Timer {
  double frequency = 0;
  bool haveFrequency = false;
  std::int64_t start = 0;
};

Timer& timer() {
  static Timer t;
  return t;
}

Measurement report(const char* format, const char* label, int units, int iterations) {
  // The timed region ends when the device has done the loop's work, not
  // when the last call returned.
  vireo::finish();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const Timer& t = timer();
  const double elapsed = static_cast<double>(now.QuadPart - t.start) / t.frequency;
  // units x iterations reaches 2^38 in the largest test: form it in extended
  // precision, never in 32-bit integers. An elapsed time of 0 prints whatever
  // the C library prints for an infinite rate.
  const long double amount = static_cast<long double>(units) * iterations;
  const double rate = static_cast<double>(amount / (1024.0L * 1024.0L * 1024.0L) / elapsed);
  // Each line reaches the output at once; one that cannot be written ends
  // the run, whose results would be lost.
  eraseProgressLine();
  Output& out = standardOutput();
  if (!out.print(format, label, rate, units / (1024.0 * 1024.0), iterations, elapsed)) {
    exitOnOutputFailure(out);
  }
  return Measurement{elapsed, rate};
}

}  // namespace

void startTimer() {
  Timer& t = timer();
  if (!t.haveFrequency) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    t.frequency = static_cast<double>(frequency.QuadPart);
    t.haveFrequency = true;
  }
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  t.start = now.QuadPart;
}

Measurement reportBandwidth(const char* label, int units, int iterations) {
  return report("%s : %3.3fGiB/sec (%2.2fMiB x %d in %1.3fsec)\n", label, units, iterations);
}

Measurement reportOps(const char* label, int units, int iterations) {
  return report("%s : %3.3fBogoGFLOPS (%2.2fMop x %d in %1.3fsec)\n", label, units, iterations);
}

}  // namespace kestrel
