// The benchmark's tests as one table: what each moves or computes, how it
// is reported, and what its result is checked against. Selection,
// repetition and results all work from this table, and so do the reference
// programs perf/cpuraw and perf/oglraw. A new test is one row of
// benchTests() with the next number; the results schema
// (bench/results.schema.json) states the range of the numbers by hand, and
// a test checks that it matches the table.
#ifndef KESTREL_BENCH_TESTTABLE_H
#define KESTREL_BENCH_TESTTABLE_H

#include <vector>

#include "bench/kernels.h"
#include "bench/shadertexts.h"

namespace kestrel {

enum class Shape {
  Download,  // host to stream, timed
  Readback,  // stream to host, timed
  Op,        // "opb" and "op": kernel calls alone; the input written before,
             // the output read after the timed loop
  Dor,       // write the input, call, read the output, all timed
  Do,        // write the input and call; the output is not read in the loop
};

enum class Report { Bandwidth, Ops };

struct BenchTest {
  int number;         // 1 to the number of tests, in table order
  const char* label;  // as printed, e.g. "opb_copy  (float : 512x 512)"
  const char* name;   // the label's first word, e.g. "opb_copy"
  bool float4;
  int extent;
  Shape shape;
  BenchKernel kernel;  // null for transfers
  KernelId kernelId;   // what `kernel` computes (ignored for transfers)
  Report report;
  int units;  // bytes of one stream, or elements x components x operations
};

// The tests in their order, numbered from 1 without gaps.
const std::vector<BenchTest>& benchTests();

// "GiB/sec" or "BogoGFLOPS".
const char* unitName(Report report);

}  // namespace kestrel

#endif  // KESTREL_BENCH_TESTTABLE_H
