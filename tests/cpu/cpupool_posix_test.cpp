// The CPU back end's worker threads where only POSIX can tell: a pool that
// sleeps when idle (its processor time) and a forked child's pool.
#ifdef __linux__
#include <sched.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/cpupool.h"

namespace {

using vireo::CPUPool;

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// After a run the workers poll for the next one for kPollBeforeSleeping,
// then wait on the condition variable: a worker that kept polling would burn
// a processor for the whole pause. Many runs with pauses between them cost
// at most a poll per worker each.
TEST(CPUPool, AnIdlePoolTakesNoProcessorTimeOnceItsWorkersStopPolling) {
  CPUPool pool(4);
  auto task = [](unsigned) {};
  ASSERT_TRUE(pool.run(4, task));
  double before = processorSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(processorSeconds() - before, 0.05) << "after one run";

  // 100 pauses of 3 ms: 0.9 s of processor time for three workers that
  // never slept; at most 100 x 3 x 50 us = 15 ms for ones that poll 50 us.
  constexpr int kRuns = 100;
  before = processorSeconds();
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(pool.run(4, task));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_LT(processorSeconds() - before, 0.2) << "over " << kRuns << " runs with pauses";
}

#ifdef __linux__
// Under an affinity mask (taskset, a container's cpuset) the pool counts the
// processors it may run on, not the machine's: one, then two of them.
TEST(CPUPool, CountsTheProcessorsOfItsAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  for (std::size_t take = 1; take <= 2 && take <= allowed.size(); ++take) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < take; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const unsigned counted = vireo::processorsToRunOn();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(counted, take);
  }
  EXPECT_EQ(vireo::processorsToRunOn(), allowed.size());
}
#endif

// A child made by fork() has none of its parent's workers; its runs must
// still finish (a hang ends the child by alarm).
TEST(CPUPool, AForkedChildRunsOnAPoolOfItsOwn) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer does not follow threads started after a fork";
#endif
  CPUPool& parent = CPUPool::instance();
  auto warm = [](unsigned) {};
  ASSERT_TRUE(parent.run(parent.threads(), warm));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(20);
    CPUPool& own = CPUPool::instance();
    std::atomic<unsigned> calls{0};
    auto task = [&](unsigned) { ++calls; };
    const bool ran = own.run(own.threads(), task);
    _exit(&own != &parent && ran && calls >= 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not finish (signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
