// The CPU back end's worker threads: which thread runs which task, a pool
// that is busy, and the VXR_CPU_THREADS text. (What needs POSIX, an idle
// pool's processor time and a forked child's pool, is in
// cpupool_posix_test.cpp.)
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/cpubands.h"
#include "runtime/cpu/cpupool.h"

namespace {

using vireo::CPUPool;

// Task 0 waits (a few seconds at most) until every other task has started:
// each task then runs once, task 0 on the calling thread and the others on
// distinct workers, and run returns after all of them.
TEST(CPUPool, RunsTaskZeroOnTheCallingThreadAndTheOthersOnWorkers) {
  CPUPool pool(4);
  ASSERT_EQ(pool.threads(), 4u);
  for (unsigned count = 1; count <= 4; ++count) {
    SCOPED_TRACE(std::to_string(count) + " tasks");
    std::vector<std::thread::id> ranBy(4);
    std::vector<std::atomic<int>> calls(4);
    std::atomic<unsigned> started{0};
    auto task = [&](unsigned i) {
      ranBy[i] = std::this_thread::get_id();
      ++calls[i];
      ++started;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      if (i == 0)
        while (started < count && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
    };
    ASSERT_TRUE(pool.run(count, task));
    std::set<std::thread::id> distinct;
    for (unsigned i = 0; i < 4; ++i) {
      EXPECT_EQ(calls[i].load(), i < count ? 1 : 0) << "task " << i;
      if (i < count) distinct.insert(ranBy[i]);
    }
    EXPECT_EQ(ranBy[0], std::this_thread::get_id());
    EXPECT_EQ(distinct.size(), count);
  }
}

// Many runs back to back, each sharing 64 items through a queue: every item
// done once per run, its result there when run returns, no task run twice
// and no wake-up lost (a lost one would hang).
TEST(CPUPool, BackToBackRunsFinishEveryItemOnce) {
  CPUPool pool(3);
  std::vector<int> done(64);
  for (int r = 0; r < 20000; ++r) {
    vireo::BandQueue queue(64, 3);
    std::vector<std::atomic<int>> taskCalls(3);
    auto task = [&](unsigned t) {
      ++taskCalls[t];
      for (unsigned item = queue.next(t); item < 64; item = queue.next(t)) done[item] = r;
    };
    ASSERT_TRUE(pool.run(1 + r % 3, task));
    for (int item = 0; item < 64; ++item) ASSERT_EQ(done[item], r) << "run " << r;
    for (int t = 0; t < 3; ++t) ASSERT_LE(taskCalls[t].load(), 1) << "run " << r;
    ASSERT_EQ(taskCalls[0].load(), 1);
  }
}

// Both hand-overs through sleep: runs that start after the workers have
// stopped polling (they must be woken: task 0 waits, a few seconds at most,
// until every task has started), and workers' tasks that outlast the calling
// thread's poll (it must be woken by the last one). Every task a worker
// started has returned when run returns; a lost wake-up would hang.
TEST(CPUPool, RunsHandOverThroughSleepBothWays) {
  CPUPool pool(4);
  for (int r = 0; r < 200; ++r) {
    SCOPED_TRACE("run " + std::to_string(r));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    std::vector<std::atomic<int>> started(4), returned(4);
    std::atomic<unsigned> startedTasks{0};
    auto task = [&](unsigned i) {
      ++started[i];
      ++startedTasks;
      if (i == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (startedTasks < 4 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 50 * (r % 4)));
      }
      ++returned[i];
    };
    ASSERT_TRUE(pool.run(4, task));
    for (unsigned i = 0; i < 4; ++i) {
      ASSERT_EQ(started[i].load(), 1) << "task " << i;
      ASSERT_EQ(returned[i].load(), 1) << "task " << i;
    }
  }
}

// A task that runs tasks of its own (a kernel function that runs a kernel)
// finds the pool busy and does its work alone.
TEST(CPUPool, ARunFromInsideARunIsRefused) {
  CPUPool pool(2);
  std::atomic<int> outerCalls{0}, refused{0}, innerCalls{0};
  auto outer = [&](unsigned) {
    ++outerCalls;
    auto inner = [&](unsigned) { ++innerCalls; };
    if (!pool.run(2, inner)) ++refused;
  };
  ASSERT_TRUE(pool.run(2, outer));
  EXPECT_GE(outerCalls.load(), 1);
  EXPECT_EQ(refused.load(), outerCalls.load());
  EXPECT_EQ(innerCalls.load(), 0);
  auto again = [&](unsigned) { ++innerCalls; };
  EXPECT_TRUE(pool.run(2, again));
  EXPECT_GE(innerCalls.load(), 1);
}

TEST(ParseCPUThreads, TakesADecimalCountFrom1To256Only) {
  struct Case {
    const char* text;
    unsigned threads;
  };
  const Case cases[] = {{"1", 1},   {"2", 2},     {"256", 256}, {"007", 7},   {"0", 0},
                        {"257", 0}, {"99999999999999999999", 0}, {"-1", 0},   {"+2", 0},
                        {" 2", 0},  {"2 ", 0},    {"2x", 0},    {"two", 0},   {"", 0},
                        {"1.5", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(vireo::parseCPUThreads(c.text), c.threads) << "\"" << c.text << "\"";
}

}  // namespace
