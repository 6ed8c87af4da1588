// The transfer tests (Shape::Download, Readback): host-to-stream
// ("download") and stream-to-host ("readback") transfers.
#ifndef KESTREL_BENCH_TRANSFERTESTS_H
#define KESTREL_BENCH_TRANSFERTESTS_H

#include "bench/buffers.h"
#include "bench/testtable.h"
#include "bench/timing.h"

namespace kestrel {

// Runs one transfer test (Shape::Download or Shape::Readback) and prints its
// line. With `check`, and outside the timed loop, a download's stream is
// read back into the result buffer after the loop, and a readback's stream
// is first written from the source buffer, so that the result buffer ends
// up holding what went through the stream.
Measurement runTransferTest(const BenchTest& test, const HostBuffers& buffers, bool check);

}  // namespace kestrel

#endif  // KESTREL_BENCH_TRANSFERTESTS_H
