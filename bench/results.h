// The run's results as data, and their JSON and CSV forms. A JSON document
// holds the program, the date, the machine and a list of runs (one per back
// end: `--runtime all` gathers its children's runs into one document); the
// CSV has a header and one row per test, repetition and run.
#ifndef KESTREL_BENCH_RESULTS_H
#define KESTREL_BENCH_RESULTS_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/runinfo.h"
#include "bench/testtable.h"
#include "bench/timing.h"

namespace kestrel {

struct TestResult {
  const BenchTest* test = nullptr;
  std::vector<Measurement> repetitions;
  bool checked = false;
  bool correct = true;  // meaningful when checked: every repetition was right
};

struct RunRecord {
  std::string requested;  // "cpu", "ogl", "dx9", or "" (VXR_RUNTIME unset: the default)
  RuntimeInfo runtime;
  std::vector<TestResult> tests;
};

// The median of the values (the mean of the middle two for an even count).
double median(std::vector<double> values);

nlohmann::json runJson(const RunRecord& run);
// The whole document around `runs`.
nlohmann::json documentJson(const nlohmann::json& runs);
// The CSV text of a document's runs, header first.
std::string csvText(const nlohmann::json& document);

// Writes `text` to `path` through a checked kestrel::Output; on failure
// prints "kestrel: cannot write <path>: <reason>" on standard error and
// returns false.
bool writeResultsFile(const std::string& path, const std::string& text);

}  // namespace kestrel

#endif  // KESTREL_BENCH_RESULTS_H
