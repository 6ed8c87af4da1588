// Checked text output: the benchmark's results on standard output (and any
// later results file) go through one of these, so that no failed write
// passes for success.
#ifndef KESTREL_BENCH_OUTPUT_H
#define KESTREL_BENCH_OUTPUT_H

#include <cstdio>
#include <string>

namespace kestrel {

// The exit status of a run whose results could not be written.
constexpr int kOutputFailureStatus = 1;

// A C stream written a line at a time. Each `print` is written through to
// the file at once (flushed), so that an interrupted run keeps every line
// printed so far and a reader of a pipe sees each line when it is printed.
// The first failure is kept; later calls do nothing and fail too.
class Output {
 public:
  // `file` is not owned unless `owned`; `name` names it in the failure text
  // ("standard output", or a file's path).
  Output(std::FILE* file, std::string name, bool owned = false);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Formats as printf does and flushes. False when the write or the flush
  // fails (or an earlier call failed). mingw-w64 names the printf its C++
  // programs call (its own, which takes %zu, not msvcrt's) for the format
  // check.
#ifdef __MINGW_PRINTF_FORMAT
  bool print(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)));
#else
  bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif
  // Flushes and closes the file (standard output included: a close can be
  // the first to see a failed write). False on failure or an earlier one.
  // Later prints fail.
  bool close();

  bool failed() const { return !failure_.empty(); }
  // "cannot write <name>: <system's text for the error>"; empty while
  // nothing has failed.
  const std::string& failure() const { return failure_; }

 private:
  void fail(int error);

  std::FILE* file_;
  std::string name_;
  bool owned_;
  std::string failure_;
};

// The benchmark's standard output.
Output& standardOutput();

// Prints "kestrel: <output.failure()>" on standard error, waits for the
// device to finish its work (vireo::finish) and ends the process with
// kOutputFailureStatus. For a failed `output`.
[[noreturn]] void exitOnOutputFailure(const Output& output);

}  // namespace kestrel

#endif  // KESTREL_BENCH_OUTPUT_H
