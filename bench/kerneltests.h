// Tests 9 to 28: the benchmark kernels, alone and with host transfers.
#ifndef KESTREL_BENCH_KERNELTESTS_H
#define KESTREL_BENCH_KERNELTESTS_H

#include "bench/buffers.h"

namespace kestrel {

// Runs tests 9 to 28 in order.
void runKernelTests(const HostBuffers& buffers);

// Runs the one test with this number (9 to 28).
void runKernelTest(int number, const HostBuffers& buffers);

}  // namespace kestrel

#endif  // KESTREL_BENCH_KERNELTESTS_H
