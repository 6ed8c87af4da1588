// The progress line: while a test runs, and only when standard error is a
// terminal, one line on standard error says "test n of N", the test's label
// and the iterations done, redrawn in place by a thread of its own and
// erased before the test's result line is printed.
#ifndef KESTREL_BENCH_PROGRESS_H
#define KESTREL_BENCH_PROGRESS_H

#include <atomic>

namespace kestrel {

// Iterations finished in the current timed loop. The timed loops' only
// addition: one relaxed store per iteration, read by the progress thread.
extern std::atomic<int> gIterationsDone;
inline void noteIteration(int index) {
  gIterationsDone.store(index + 1, std::memory_order_relaxed);
}

// Starts the drawing thread when `enabled` (standard error is a terminal);
// otherwise every call does nothing. The thread stops when the object is
// destroyed, and the line is erased.
class Progress {
 public:
  explicit Progress(bool enabled);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Test `index` (1-based) of `count` starts: the line shows it from now on.
  void beginTest(int index, int count, const char* label);

  struct State;

 private:
  State* state_;
};

// Erases the line, if one is shown, and keeps it hidden until the next
// beginTest. Called before each result line.
void eraseProgressLine();

}  // namespace kestrel

#endif  // KESTREL_BENCH_PROGRESS_H
