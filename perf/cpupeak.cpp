// cpupeak: the machine's arithmetic peak for the benchmark's chains.
//
//   build/release/perf/cpupeak [--threads N] [--rounds N] [--widest]
//
// Runs the 64-operation chain of the 16- and 64-operation kernels (t = x * x
// + x, then t = x * t + t: a multiply, then an add, never fused, each
// rounded) over data that stays in the processor's caches, with K
// independent vectors in flight, for each instruction set the kernels are
// compiled for that this processor has and for each K of a sweep, on one
// thread and on N threads at once (default: one per processor; OpenMP).
// Prints the rates in BogoGFLOPS (2^30 operations a second, as Kestrel's),
// each the best of the rounds (default 5), then the peak of each instruction
// set and the K that reached it, and the K the kernels use. --widest runs the
// widest set only: the one the kernels use. perf/ratios --cpu sets Kestrel's
// chain lines against its peak.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/chainblocks.h"
#include "bench/kernelcpu.h"

namespace {

using kestrel::InstructionSet;
using Loop = void (*)(const float* in, float* out, std::size_t n);

// Steps of the 64-operation kernels: 32 multiplies and 32 adds per float.
constexpr int kSteps = 32;
constexpr int kOpsPerFloat = 2 * kSteps;
// Floats each thread runs through per pass, in and out: 2 x 60 KiB, at hand
// in the caches, and a whole number of blocks for every K below.
constexpr std::size_t kFloats = 15360;
constexpr int kChainCounts[] = {4, 6, 8, 12, 16, 20, 24, 32};
constexpr std::size_t kSweep = sizeof kChainCounts / sizeof kChainCounts[0];

template <int K>
__attribute__((target("avx512f"))) void chainsAVX512(const float* in, float* out, std::size_t n) {
  kestrel::chainBlocks<kestrel::Floats16, K, kSteps, 0>(in, out, n);
}
template <int K>
__attribute__((target("avx2"))) void chainsAVX2(const float* in, float* out, std::size_t n) {
  kestrel::chainBlocks<kestrel::Floats8, K, kSteps, 0>(in, out, n);
}
template <int K>
void chainsBaseline(const float* in, float* out, std::size_t n) {
  kestrel::chainBlocks<kestrel::Floats4, K, kSteps, 0>(in, out, n);
}

struct Set {
  InstructionSet set;
  const char* name;
  Loop loops[kSweep];
};
const Set kSets[] = {
    {InstructionSet::AVX512, "avx512",
     {chainsAVX512<4>, chainsAVX512<6>, chainsAVX512<8>, chainsAVX512<12>, chainsAVX512<16>,
      chainsAVX512<20>, chainsAVX512<24>, chainsAVX512<32>}},
    {InstructionSet::AVX2, "avx2",
     {chainsAVX2<4>, chainsAVX2<6>, chainsAVX2<8>, chainsAVX2<12>, chainsAVX2<16>, chainsAVX2<20>,
      chainsAVX2<24>, chainsAVX2<32>}},
    {InstructionSet::Baseline, "baseline",
     {chainsBaseline<4>, chainsBaseline<6>, chainsBaseline<8>, chainsBaseline<12>,
      chainsBaseline<16>, chainsBaseline<20>, chainsBaseline<24>, chainsBaseline<32>}},
};

// Operations a second, in units of 2^30, of `loop` on `threads` threads at
// once, each over buffers of its own: the best of `rounds` rounds.
double rate(Loop loop, int threads, int rounds) {
  // Enough passes for about 50 ms a round at 100 BogoGFLOPS a thread.
  constexpr int kPasses = 5000;
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads)
    {
      std::vector<float> in(kFloats), out(kFloats);
      for (std::size_t i = 0; i < kFloats; ++i) in[i] = 0.25f + static_cast<float>(i % 64) / 256.0f;
#pragma omp barrier
      for (int p = 0; p < kPasses; ++p) {
        loop(in.data(), out.data(), kFloats);
        // Keeps the passes from being merged or dropped.
        __asm__ volatile("" : : "r"(out.data()) : "memory");
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ops = static_cast<double>(kOpsPerFloat) * kFloats * kPasses * threads;
    const double r30 = ops / seconds / (1024.0 * 1024.0 * 1024.0);
    if (r30 > best) best = r30;
  }
  return best;
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: cpupeak [--threads N] [--rounds N] [--widest]\n");
  std::exit(2);
}

int number(const char* text, long lo, long hi) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < lo || n > hi) usage();
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = omp_get_num_procs();
  int rounds = 5;
  bool widestOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--widest") == 0) {
      widestOnly = true;
      continue;
    }
    const bool isThreads = std::strcmp(argv[i], "--threads") == 0;
    if ((!isThreads && std::strcmp(argv[i], "--rounds") != 0) || i + 1 == argc) usage();
    (isThreads ? threads : rounds) = number(argv[++i], 1, 1024);
  }
  std::printf("cpupeak: %d operations per float (t = x * t + t, never fused), data in the caches;"
              " BogoGFLOPS, best of %d rounds\n\n",
              kOpsPerFloat, rounds);
  std::printf("%-9s %7s %10s %10s\n", "set", "chains", "1 thread", threads == 1 ? "" : "all");
  for (const Set& set : kSets) {
    if (!kestrel::processorHas(set.set)) continue;
    double best[2] = {0, 0};
    int bestChains[2] = {0, 0};
    for (std::size_t k = 0; k < kSweep; ++k) {
      const double one = rate(set.loops[k], 1, rounds);
      const double all = threads == 1 ? one : rate(set.loops[k], threads, rounds);
      std::printf("%-9s %7d %10.1f %10.1f\n", set.name, kChainCounts[k], one, all);
      std::fflush(stdout);
      const double rates[2] = {one, all};
      for (int t = 0; t < 2; ++t) {
        if (rates[t] > best[t]) {
          best[t] = rates[t];
          bestChains[t] = kChainCounts[k];
        }
      }
    }
    std::printf("peak %s: 1 thread %.1f (%d chains), %d threads %.1f (%d chains); kernels: %d\n\n",
                set.name, best[0], bestChains[0], threads, best[1], bestChains[1],
                kestrel::chainShape(set.set, kSteps).vectors);
    std::fflush(stdout);
    if (widestOnly) break;
  }
  return 0;
}
