#include "runtime/cpu/cpupool.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#ifndef _WIN32
#include <pthread.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

#include "runtime/check.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "cpupool";

// Set in a child made by fork(), by a handler that runs there before fork
// returns, while the child has a single thread.
std::atomic<bool> gForked{false};

// Tells the processor this thread is polling, which lets a sibling
// hardware thread run meanwhile.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

unsigned threadsPerProcessor() {
  const unsigned n = processorsToRunOn();
  if (n == 0) return 1;
  return n < kMaxCPUThreads ? n : kMaxCPUThreads;
}

unsigned threadsFromEnvironment() {
  const unsigned fallback = threadsPerProcessor();
  const char* text = std::getenv("VXR_CPU_THREADS");
  if (text == nullptr || *text == '\0') return fallback;
  const unsigned n = parseCPUThreads(text);
  if (n != 0) return n;
  std::fprintf(stderr,
               "Vireo Runtime - VXR_CPU_THREADS=%s is not a thread count from 1 to %u; "
               "using %u (one per processor)\n",
               text, kMaxCPUThreads, fallback);
  std::fflush(stderr);
  return fallback;
}

}  // namespace

unsigned processorsToRunOn() {
#ifdef __linux__
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
  return std::thread::hardware_concurrency();
}

unsigned parseCPUThreads(const char* text) {
  unsigned n = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9'; ++c) {
    n = n * 10 + static_cast<unsigned>(*c - '0');
    if (n > kMaxCPUThreads) return 0;
  }
  if (c == text || *c != '\0') return 0;
  return n;
}

CPUPool& CPUPool::instance() {
  // A forked child has only the thread that forked: the parent's workers
  // are not there to run its tasks, and the pool's state may have been
  // caught mid-run. The child leaves that pool alone and makes its own. A
  // fork handler tells the child; asking the process id on every call
  // instead cost a system call (400 ns) per transfer and per map.
  static CPUPool* pool = [] {
#ifndef _WIN32
    pthread_atfork(nullptr, nullptr, [] { gForked.store(true, std::memory_order_relaxed); });
#endif
    return new CPUPool(threadsFromEnvironment());
  }();
  if (gForked.load(std::memory_order_relaxed)) {
    gForked.store(false, std::memory_order_relaxed);
    pool = new CPUPool(pool->threads());
  }
  return *pool;
}

CPUPool::CPUPool(unsigned threads) : slots_(threads) {
  for (unsigned i = 1; i < threads; ++i) {
    try {
      workers_.emplace_back([this, i] { work(i); });
    } catch (const std::system_error& error) {
      std::fprintf(stderr,
                   "Vireo Runtime - cannot start a CPU worker thread (%s); using %u threads\n",
                   error.what(), i);
      std::fflush(stderr);
      break;
    }
  }
}

CPUPool::~CPUPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool CPUPool::dispatch(unsigned count, Call call, void* task) {
  VXR_CHECK(count >= 1 && count <= threads(), "pool run of more tasks than threads");
  if (busy_.exchange(true, std::memory_order_acquire)) return false;
  call_ = call;
  task_ = task;
  const std::uint32_t number = numberOf(run_.load(std::memory_order_relaxed)) + 1;
  const std::uint64_t closed =
      (std::uint64_t{number} << kNumberShift) | (std::uint64_t{count} << kCountShift);
  run_.store(closed | kOpen);
  if (count > 1 && sleepingWorkers_.load() != 0) {
    // Taking the lock waits out a worker between its last look at the state
    // and its sleep.
    { std::lock_guard<std::mutex> lock(mutex_); }
    start_.notify_all();
  }
  call(task, 0);
  run_.store(closed);
  waitForLastTasks(number, count);
  busy_.store(false, std::memory_order_release);
  return true;
}

bool CPUPool::finishedWith(unsigned index, std::uint32_t number) const {
  const Slot& slot = slots_[index];
  return slot.joined.load() != number || slot.done.load() == number;
}

void CPUPool::waitForLastTasks(std::uint32_t number, unsigned count) {
  // Workers still in a task are in their last band.
  const auto pollUntil = std::chrono::steady_clock::now() + kPollBeforeSleeping;
  for (unsigned i = 1; i < count; ++i) {
    while (!finishedWith(i, number)) {
      if (std::chrono::steady_clock::now() >= pollUntil) {
        std::unique_lock<std::mutex> lock(mutex_);
        callerSleeps_ = true;
        finished_.wait(lock, [&] {
          for (unsigned j = i; j < count; ++j)
            if (!finishedWith(j, number)) return false;
          return true;
        });
        callerSleeps_ = false;
        return;
      }
      pause();
    }
  }
}

std::uint64_t CPUPool::waitForRun(std::uint32_t seen) {
  auto isNew = [this, seen](std::uint64_t state) {
    return stopping_.load(std::memory_order_relaxed) || numberOf(state) != seen;
  };
  const auto pollUntil = std::chrono::steady_clock::now() + kPollBeforeSleeping;
  for (;;) {
    const std::uint64_t state = run_.load(std::memory_order_acquire);
    if (isNew(state)) return state;
    if (std::chrono::steady_clock::now() >= pollUntil) break;
    pause();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  ++sleepingWorkers_;
  std::uint64_t state = 0;
  start_.wait(lock, [&] { return isNew(state = run_.load()); });
  --sleepingWorkers_;
  return state;
}

void CPUPool::work(unsigned index) {
  Slot& slot = slots_[index];
  std::uint32_t seen = 0;
  for (;;) {
    const std::uint64_t state = waitForRun(seen);
    if (stopping_.load(std::memory_order_relaxed)) return;
    seen = numberOf(state);
    if ((state & kOpen) == 0 || index >= countOf(state)) continue;
    slot.joined = seen;
    if (run_.load() == state) call_(task_, index);
    slot.done = seen;
    if (callerSleeps_.load()) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      finished_.notify_one();
    }
  }
}

}  // namespace vireo
