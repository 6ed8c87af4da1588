#include "runtime/cpu/cpupool.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "runtime/check.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "cpupool";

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
  const unsigned n = std::thread::hardware_concurrency();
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
  // caught mid-run. The child leaves that pool alone and makes its own.
  struct Owned {
    CPUPool* pool;
    pid_t process;
  };
  static Owned owned = {new CPUPool(threadsFromEnvironment()), getpid()};
  if (owned.process != getpid()) owned = {new CPUPool(owned.pool->threads()), getpid()};
  return *owned.pool;
}

CPUPool::CPUPool(unsigned threads) {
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = count;
    call_ = call;
    task_ = task;
    open_ = true;
    ++generation_;
  }
  if (count > 1) start_.notify_all();
  call(task, 0);
  {
    // A worker that has not started by now finds the run closed.
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  // Workers still in a task are in their last band.
  const auto pollUntil = std::chrono::steady_clock::now() + kPollBeforeSleeping;
  while (active_.load(std::memory_order_acquire) != 0 &&
         std::chrono::steady_clock::now() < pollUntil)
    pause();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return active_ == 0; });
  }
  busy_.store(false, std::memory_order_release);
  return true;
}

void CPUPool::pollForRun(std::uint64_t seen) const {
  const auto pollUntil = std::chrono::steady_clock::now() + kPollBeforeSleeping;
  while (generation_.load(std::memory_order_acquire) == seen &&
         std::chrono::steady_clock::now() < pollUntil)
    pause();
}

void CPUPool::work(unsigned index) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!stopping_ && generation_ == seen) {
      // A run that starts within the poll finds this worker awake; the
      // condition variable's wait below then returns at once.
      lock.unlock();
      pollForRun(seen);
      lock.lock();
    }
    start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (!open_ || index >= count_) continue;
    ++active_;
    const Call call = call_;
    void* task = task_;
    lock.unlock();
    call(task, index);
    lock.lock();
    if (--active_ == 0 && !open_) finished_.notify_one();
  }
}

}  // namespace vireo
