// The program: options, the chosen tests with their checks, and the results
// files. main() only hands it the test table, so a test program can run the
// same program over a table of its own.
#ifndef KESTREL_BENCH_KESTRELMAIN_H
#define KESTREL_BENCH_KESTRELMAIN_H

#include <vector>

#include "bench/testtable.h"

namespace kestrel {

// The exit status of a run where a check found a wrong result.
constexpr int kWrongResultStatus = 3;

int kestrelMain(int argc, char** argv, const std::vector<BenchTest>& tests);

}  // namespace kestrel

#endif  // KESTREL_BENCH_KESTRELMAIN_H
