// The command line: what the run is asked to do.
#ifndef KESTREL_BENCH_OPTIONS_H
#define KESTREL_BENCH_OPTIONS_H

#include <string>
#include <vector>

#include "bench/testtable.h"

namespace kestrel {

// The exit status of a usage error.
constexpr int kUsageStatus = 2;

struct Options {
  std::string runtime;         // "cpu", "ogl", "dx9", "all"; empty: VXR_RUNTIME decides
  std::string testList;        // as given; empty: every test
  std::vector<int> tests;      // the chosen test numbers, in table order
  int repeat = 1;
  bool check = true;
  bool list = false;
  std::string json;            // results file paths; empty: none
  std::string csv;
  int device = -1;              // --device; -1: not given
  std::string describeRuntime;  // internal: one back end's --list entry, in a child
};

// Parses the arguments into `options`. Returns -1 to go on; otherwise the
// exit status to end with: 0 after --help or --version (printed on standard
// output), kUsageStatus after a usage error (the error and the usage on
// standard error).
int parseOptions(int argc, char** argv, Options& options);

// Parses a test list: comma-separated numbers (1 to tests.size()), ranges
// "a-b", and names (a label's first word, e.g. "opb_copy", which may match
// several tests). Fills `numbers` with the chosen tests in table order;
// false with `error` set on a bad item.
bool parseTestList(const std::string& list, const std::vector<BenchTest>& tests,
                   std::vector<int>& numbers, std::string& error);

}  // namespace kestrel

#endif  // KESTREL_BENCH_OPTIONS_H
