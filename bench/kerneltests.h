// The kernel tests (Shape::Op, Dor, Do): the benchmark kernels, alone and
// with host transfers.
#ifndef KESTREL_BENCH_KERNELTESTS_H
#define KESTREL_BENCH_KERNELTESTS_H

#include "bench/buffers.h"
#include "bench/testtable.h"
#include "bench/timing.h"

namespace kestrel {

// Runs one kernel test and prints its line. The output ends up in the result
// buffer: read in the loop (Shape::Dor), read after it (Shape::Op), or, with
// `check`, read after the loop (Shape::Do).
Measurement runKernelTest(const BenchTest& test, const HostBuffers& buffers, bool check);

// Runs the one kernel test with this number, unchecked (nothing for a
// transfer test's number).
void runKernelTest(int number, const HostBuffers& buffers);

}  // namespace kestrel

#endif  // KESTREL_BENCH_KERNELTESTS_H
