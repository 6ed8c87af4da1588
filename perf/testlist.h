// `--list` of the perf programs that do Kestrel's tests (oglraw, cpuraw):
// one line per test of the benchmark's table, in its order, the number and
// the label as the result line prints it ("9 opb_copy  (float : 512x 512)").
// perf/ratios reads it to know the tests, so that it keeps no count of its
// own.
#ifndef KESTREL_PERF_TESTLIST_H
#define KESTREL_PERF_TESTLIST_H

#include <cstdio>
#include <cstring>

#include "bench/testtable.h"

namespace kestrel_perf {

// True when the command line is `--list` alone.
inline bool asksForTestList(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], "--list") == 0;
}

// Prints the list on standard output; the exit status: 0, or 1 when it
// could not be written.
inline int printTestList() {
  for (const kestrel::BenchTest& test : kestrel::benchTests()) {
    std::printf("%d %s\n", test.number, test.label);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace kestrel_perf

#endif  // KESTREL_PERF_TESTLIST_H
