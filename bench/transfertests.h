// Tests 1 to 8: host-to-stream ("download") and stream-to-host ("readback")
// transfers.
#ifndef KESTREL_BENCH_TRANSFERTESTS_H
#define KESTREL_BENCH_TRANSFERTESTS_H

#include "bench/buffers.h"

namespace kestrel {

void runTransferTests(const HostBuffers& buffers);

}  // namespace kestrel

#endif  // KESTREL_BENCH_TRANSFERTESTS_H
