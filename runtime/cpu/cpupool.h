// The CPU back end's worker threads: a fixed set that runs the bands of one
// map at a time and sleeps in between.
#ifndef VIREO_RUNTIME_CPU_CPUPOOL_H
#define VIREO_RUNTIME_CPU_CPUPOOL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vireo {

// How long a thread of the pool polls before it sleeps: the calling thread
// of a run for the workers' last tasks, and a worker, after each run, for
// the next. On the machines measured, a thread woken from a condition
// variable ran 10 to 20 microseconds later, as long as a band of a map
// worth cutting; a benchmark's iteration of a download and then a map, each
// cut into bands, thus paid two wake-ups where polling pays none.
constexpr std::chrono::microseconds kPollBeforeSleeping{50};

// The most threads VXR_CPU_THREADS may ask for.
constexpr unsigned kMaxCPUThreads = 256;

// The processors this process may run on: on Linux those of its affinity
// mask (fewer than the machine has under taskset or a container's cpuset,
// where a thread per processor of the machine would leave polling threads
// waiting for a processor), elsewhere the machine's, as
// std::thread::hardware_concurrency counts them (0 when unknown).
unsigned processorsToRunOn();

// The thread count a VXR_CPU_THREADS text asks for: a decimal number from 1
// to kMaxCPUThreads, nothing else (no sign, blanks or other characters).
// Returns 0 for any other text.
unsigned parseCPUThreads(const char* text);

// The calling thread and threads() - 1 workers that help it. Between runs
// a worker polls for the next one for kPollBeforeSleeping, then waits on a
// condition variable: an idle pool takes no processor time once that has
// passed.
class CPUPool {
 public:
  // The pool of the process, made on the first call and never destroyed:
  // VXR_CPU_THREADS threads, or one per processor it may run on
  // (processorsToRunOn) when it is unset or empty.
  // A value parseCPUThreads refuses is reported on standard error, once, and
  // the default used. In a child made by fork(), which has none of the
  // parent's workers, the first call makes the child its own pool.
  static CPUPool& instance();

  // Starts threads - 1 workers. A worker that the system refuses to start is
  // reported on standard error; the pool then has the threads made so far.
  explicit CPUPool(unsigned threads);
  // Stops and joins the workers.
  ~CPUPool();
  CPUPool(const CPUPool&) = delete;
  CPUPool& operator=(const CPUPool&) = delete;

  // The calling thread and the workers.
  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls task(0) on the calling thread and, at the same time, task(i) for
  // each i in [1, count) on worker i, if that worker wakes before task(0)
  // has returned; returns once task(0) and every task a worker started have
  // returned. A worker the system has not yet run when task(0) returns (a
  // busy machine) thus delays nothing, and its task does not run: the tasks
  // share the work through something they take it from (a queue), so that
  // task(0) alone does all that is left. Waiting for the workers' last
  // tasks, the calling thread polls for up to kPollBeforeSleeping before it
  // sleeps. count is 1 to threads(). Returns false, calling nothing, when the
  // pool is already running tasks (a task that runs a kernel of its own, or
  // a run from another thread): the caller then does the work alone. An
  // exception that leaves a task ends the process.
  template <typename Task>
  bool run(unsigned count, Task& task) {
    return dispatch(
        count, [](void* t, unsigned i) noexcept { (*static_cast<Task*>(t))(i); }, &task);
  }

 private:
  using Call = void (*)(void* task, unsigned index);
  bool dispatch(unsigned count, Call call, void* task);
  void work(unsigned index);
  // Waits, polling for up to kPollBeforeSleeping and then asleep, until a
  // run numbered other than `seen` starts or the pool stops; returns the
  // run's state as it found it.
  std::uint64_t waitForRun(std::uint32_t seen);
  // Whether worker `index` is done with run `number`: it never joined it
  // (and, the run being closed, will not), or it has finished its task.
  bool finishedWith(unsigned index, std::uint32_t number) const;
  // Waits, polling and then asleep, until workers 1 to count - 1 are done
  // with the closed run `number`.
  void waitForLastTasks(std::uint32_t number, unsigned count);

  // No thread takes a lock or writes a line another thread writes unless
  // one sleeps: the calling thread writes the run's state, each worker its
  // own slot. (With 15 threads, a lock taken to start and to end each task
  // cost more than the bands of a 512x512 map.)
  //
  // The run's state: its number, counting the runs (bits 32-63), its task
  // count (bits 1-31) and whether it is open (bit 0): workers may still
  // start its tasks, until task(0) returns.
  static constexpr unsigned kNumberShift = 32;
  static constexpr unsigned kCountShift = 1;
  static constexpr std::uint64_t kOpen = 1;
  static std::uint32_t numberOf(std::uint64_t state) {
    return static_cast<std::uint32_t>(state >> kNumberShift);
  }
  static unsigned countOf(std::uint64_t state) {
    return static_cast<std::uint32_t>(state) >> kCountShift;
  }
  std::atomic<std::uint64_t> run_{0};
  // A worker's slot, on a cache line of its own. Joining, a worker writes
  // the run's number into `joined`, then looks at the state again: it runs
  // its task only if the run is still open. Closing, the calling thread
  // writes the state, then looks at `joined`. Each writes before it looks,
  // so at least one sees the other: a worker the calling thread finds not
  // joined finds the run closed.
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> joined{0};
    // The last run the worker is done with: its task returned, or it found
    // the run closed.
    std::atomic<std::uint32_t> done{0};
  };
  std::vector<Slot> slots_;
  // The run's task: written by the calling thread before it opens a run,
  // read by workers that joined it (which keeps the run from ending).
  Call call_ = nullptr;
  void* task_ = nullptr;
  // Set while a run is under way.
  std::atomic<bool> busy_{false};
  std::atomic<bool> stopping_{false};
  // Sleeping is the only thing the mutex guards: workers asleep between
  // runs wait on start_, the calling thread asleep for the last tasks on
  // finished_. Each side says it sleeps before it looks at the state one
  // last time; the other side looks at that after changing the state.
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable finished_;
  std::atomic<unsigned> sleepingWorkers_{0};
  std::atomic<bool> callerSleeps_{false};
  std::vector<std::thread> workers_;
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_CPU_CPUPOOL_H
