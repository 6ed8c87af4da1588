// kestreltests: some of Kestrel's tests, through the runtime as Kestrel runs
// them.
//
//   VXR_RUNTIME=ogl build/release/perf/kestreltests [transfers | number ...]
//
// "transfers" runs tests 1 to 8 (the transfers, which run only as a group);
// a number from 9 to 28 runs that one kernel test. Nothing given: all 28.
// The runtime is chosen as Kestrel chooses it (VXR_RUNTIME), the result
// lines are Kestrel's, with its labels, after a two-line header. Used by
// perf/ratios to time one test of Kestrel next to the same test of
// perf/oglraw, round by round; Kestrel itself runs only all 28.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/buffers.h"
#include "bench/kerneltests.h"
#include "bench/transfertests.h"
#include "perf/hostbuffers.h"

namespace {

constexpr int kTransfers = 0;  // the group of tests 1 to 8
constexpr int kFirstKernelTest = 9;
constexpr int kLastTest = 28;

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: kestreltests [transfers | test number (%d to %d) ...]\n",
               kFirstKernelTest, kLastTest);
  std::exit(2);
}

std::vector<int> selectTests(int argc, char** argv) {
  std::vector<int> selected;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "transfers") == 0) {
      selected.push_back(kTransfers);
      continue;
    }
    char* end = nullptr;
    const long number = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || number < kFirstKernelTest || number > kLastTest) usage();
    selected.push_back(static_cast<int>(number));
  }
  if (selected.empty()) {
    selected.push_back(kTransfers);
    for (int number = kFirstKernelTest; number <= kLastTest; ++number) selected.push_back(number);
  }
  return selected;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> selected = selectTests(argc, argv);
  std::printf("kestreltests: Kestrel's tests through the runtime\n\n");
  std::fflush(stdout);

  const kestrel_perf::OwnedHostBuffers owned;
  if (!owned.valid()) {
    std::fprintf(stderr, "kestreltests: unable to allocate the host buffers\n");
    return 1;
  }
  const kestrel::HostBuffers& buffers = owned.get();

  for (int number : selected) {
    if (number == kTransfers) {
      kestrel::runTransferTests(buffers);
    } else {
      kestrel::runKernelTest(number, buffers);
    }
    std::fflush(stdout);
  }

  return 0;
}
