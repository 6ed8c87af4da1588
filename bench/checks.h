// Checking a test's result buffer against the host reference, after its
// timed loop.
#ifndef KESTREL_BENCH_CHECKS_H
#define KESTREL_BENCH_CHECKS_H

#include <cstdint>

#include "bench/buffers.h"
#include "bench/testtable.h"

namespace kestrel {

// Fills both source buffers with the reference pattern.
void fillSources(const HostBuffers& buffers);
// Fills the test's result buffer with NaN, so that nothing left over from
// an earlier test passes for this one's result.
void poisonResult(const BenchTest& test, const HostBuffers& buffers);
// Compares the test's result buffer with what the test should have left
// there: transfers exactly, kernels within `ulps` (0: exactly). On a
// mismatch prints one line on standard error and returns false.
bool checkResult(const BenchTest& test, const HostBuffers& buffers, std::uint32_t ulps);

}  // namespace kestrel

#endif  // KESTREL_BENCH_CHECKS_H
