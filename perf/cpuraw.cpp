// cpuraw: Kestrel's CPU work at the machine's ceiling, with no runtime.
//
//   build/release/perf/cpuraw [--threads N] [--per-call] [test number ...]
//   build/release/perf/cpuraw --list
//
// For each of Kestrel's tests (all of them, or the numbers given: the rows of
// the benchmark's own table, bench/testtable.cpp) this
// program does the work the CPU back end does, as fast as it can be done
// here, 1024 iterations at the same sizes, timed with the same counter, and
// prints each result in Kestrel's format under Kestrel's label, after a
// two-line header where Kestrel has its banner. perf/ratios sets Kestrel's
// lines against these. --list prints the tests' numbers and labels instead
// (perf/testlist.h).
//
// - A stream is one array of its bytes (Kestrel's host buffers, allocated
//   and left untouched as Kestrel leaves them).
// - A download or a readback is memcpy of the stream's bytes.
// - A kernel is its arithmetic over the whole array: copies as memcpy, the
//   single addition as a vectorised loop, the chains of multiplies and adds
//   (never fused, each rounded, as in Kestrel) as the kernels' own block
//   loop (bench/chainblocks.h, laid out by chainShape): what it costs with
//   no runtime around it.
// - Every operation is cut into N equal contiguous parts run at once by N
//   OpenMP threads (--threads N; default: one per processor). A "dor" or
//   "do" iteration's steps run in one parallel region, each thread taking
//   its part of the data through all of them. --per-call runs only those
//   tests, each step a parallel region of its own, as a runtime whose every
//   call (download, map, readback) has finished when it returns must run
//   them.
// Before the first test the chains are checked against a plain host model
// over values of every kind, so that the ceiling is the same arithmetic.
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/buffers.h"
#include "bench/testtable.h"
#include "bench/chainblocks.h"
#include "bench/kernelcpu.h"
#include "bench/timing.h"
#include "perf/hostbuffers.h"
#include "perf/testlist.h"

namespace {

using kestrel::InstructionSet;
using kestrel::KernelId;

// Floats in, floats out, n floats; in and out do not overlap.
using Loop = void (*)(const float* in, float* out, std::size_t n);

template <typename V>
__attribute__((always_inline)) inline void twice(const float* in, float* out, std::size_t n) {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
  std::size_t i = 0;
  for (; i + kWidth <= n; i += kWidth) {
    V x;
    std::memcpy(&x, in + i, sizeof x);
    x = x + x;
    std::memcpy(out + i, &x, sizeof x);
  }
  for (; i < n; ++i) out[i] = in[i] + in[i];
}

template <int Steps>
__attribute__((target("avx512f"))) void chainsAVX512(const float* in, float* out, std::size_t n) {
  constexpr kestrel::ChainShape kShape = kestrel::chainShape(InstructionSet::AVX512, Steps);
  kestrel::chainBlocks<kestrel::Floats16, kShape.vectors, Steps, kShape.prefetchBytes>(in, out, n);
}
template <int Steps>
__attribute__((target("avx2"))) void chainsAVX2(const float* in, float* out, std::size_t n) {
  constexpr kestrel::ChainShape kShape = kestrel::chainShape(InstructionSet::AVX2, Steps);
  kestrel::chainBlocks<kestrel::Floats8, kShape.vectors, Steps, kShape.prefetchBytes>(in, out, n);
}
template <int Steps>
void chainsBaseline(const float* in, float* out, std::size_t n) {
  constexpr kestrel::ChainShape kShape = kestrel::chainShape(InstructionSet::Baseline, Steps);
  kestrel::chainBlocks<kestrel::Floats4, kShape.vectors, Steps, kShape.prefetchBytes>(in, out, n);
}
__attribute__((target("avx512f"))) void twiceAVX512(const float* in, float* out, std::size_t n) {
  twice<kestrel::Floats16>(in, out, n);
}
__attribute__((target("avx2"))) void twiceAVX2(const float* in, float* out, std::size_t n) {
  twice<kestrel::Floats8>(in, out, n);
}
void twiceBaseline(const float* in, float* out, std::size_t n) { twice<kestrel::Floats4>(in, out, n); }
void copy(const float* in, float* out, std::size_t n) { std::memcpy(out, in, n * sizeof(float)); }

// The widest form of each operation the processor has.
struct Loops {
  Loop twice, chain8, chain32;
};
Loops widestLoops() {
  if (kestrel::processorHas(InstructionSet::AVX512)) return {twiceAVX512, chainsAVX512<8>, chainsAVX512<32>};
  if (kestrel::processorHas(InstructionSet::AVX2)) return {twiceAVX2, chainsAVX2<8>, chainsAVX2<32>};
  return {twiceBaseline, chainsBaseline<8>, chainsBaseline<32>};
}

Loop loopOf(KernelId k, const Loops& loops) {
  switch (k) {
    case KernelId::CopyFloat:
    case KernelId::CopyFloat4: return copy;
    case KernelId::Ops1Float:
    case KernelId::Ops1Float4: return loops.twice;
    case KernelId::Ops16Float:
    case KernelId::Ops16Float4: return loops.chain8;
    case KernelId::Ops64Float:
    case KernelId::Ops64Float4: break;
  }
  return loops.chain32;
}

// The chains against a model that rounds every product and sum on its own
// (volatile keeps them apart), over values of every kind; false on the
// first float that differs.
bool chainsMatchTheModel(const Loops& loops) {
  const float kinds[] = {0.75f, -1.0f, 0.5f, -0.3f, 0.0f, 1.7f, 1e-20f, -2.5f, 0.01f, 3.0f, 1.0f};
  std::vector<float> in(1000), out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = kinds[i % 11] * (1.0f + (i % 7) / 8.0f);
  for (int steps : {8, 32}) {
    (steps == 8 ? loops.chain8 : loops.chain32)(in.data(), out.data(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      volatile float t = in[i] * in[i];
      t = t + in[i];
      for (int s = 1; s < steps; ++s) {
        volatile float product = in[i] * t;
        t = product + t;
      }
      const float want = t;
      if (std::memcmp(&want, &out[i], sizeof want) != 0) return false;
    }
  }
  return true;
}

// Part `part` of `parts` of n items: [begin, end).
void partOf(std::size_t n, int part, int parts, std::size_t& begin, std::size_t& end) {
  begin = n * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
  end = n * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
}

class Runner {
 public:
  Runner(const kestrel::HostBuffers& buffers, int threads, bool perCall, const Loops& loops)
      : buffers_(buffers), threads_(threads), perCall_(perCall), loops_(loops) {}

  void run(const kestrel::BenchTest& test) {
    const std::size_t floats = std::size_t(test.extent) * test.extent * (test.float4 ? 4 : 1);
    auto* source = static_cast<const float*>(test.float4 ? buffers_.float4Source : buffers_.floatSource);
    auto* result = static_cast<float*>(test.float4 ? buffers_.float4Result : buffers_.floatResult);
    // Streams as the CPU back end makes them: allocated, never initialised.
    auto* in = static_cast<float*>(std::malloc(floats * sizeof(float)));
    auto* out = static_cast<float*>(std::malloc(floats * sizeof(float)));
    if (in == nullptr || out == nullptr) {
      std::fprintf(stderr, "cpuraw: out of memory\n");
      std::exit(1);
    }
    const Loop kernel = loopOf(test.kernelId, loops_);
    using kestrel::Shape;
    if (test.shape == Shape::Op) inParts(source, in, floats, copy);
    kestrel::startTimer();
    for (int i = 0; i < kestrel::kIterations; ++i) {
      switch (test.shape) {
        case Shape::Download: inParts(source, in, floats, copy); break;
        case Shape::Readback: inParts(in, result, floats, copy); break;
        case Shape::Op: inParts(in, out, floats, kernel); break;
        case Shape::Dor: dor(source, in, out, result, floats, kernel); break;
        case Shape::Do: dor(source, in, out, nullptr, floats, kernel); break;
      }
    }
    if (test.report == kestrel::Report::Bandwidth) {
      kestrel::reportBandwidth(test.label, test.units, kestrel::kIterations);
    } else {
      kestrel::reportOps(test.label, test.units, kestrel::kIterations);
    }
    if (test.shape == Shape::Op) inParts(out, result, floats, copy);
    std::free(out);
    std::free(in);
  }

 private:
  // loop(from, to) over n floats, in threads_ parts at once.
  void inParts(const float* from, float* to, std::size_t n, Loop loop) const {
#pragma omp parallel num_threads(threads_)
    {
      std::size_t begin, end;
      partOf(n, omp_get_thread_num(), omp_get_num_threads(), begin, end);
      loop(from + begin, to + begin, end - begin);
    }
  }

  // Write the input, run the kernel, read the output (unless `result` is
  // null): each thread takes its part through all three, or with perCall_
  // all threads finish each step before the next starts.
  void dor(const float* source, float* in, float* out, float* result, std::size_t n,
           Loop kernel) const {
    if (perCall_) {
      inParts(source, in, n, copy);
      inParts(in, out, n, kernel);
      if (result != nullptr) inParts(out, result, n, copy);
      return;
    }
#pragma omp parallel num_threads(threads_)
    {
      std::size_t begin, end;
      partOf(n, omp_get_thread_num(), omp_get_num_threads(), begin, end);
      copy(source + begin, in + begin, end - begin);
      kernel(in + begin, out + begin, end - begin);
      if (result != nullptr) copy(out + begin, result + begin, end - begin);
    }
  }

  const kestrel::HostBuffers& buffers_;
  int threads_;
  bool perCall_;
  Loops loops_;
};

struct Options {
  int threads = 0;
  bool perCall = false;
  std::vector<int> tests;
};

Options parseOptions(int argc, char** argv) {
  const int testCount = static_cast<int>(kestrel::benchTests().size());
  auto usage = [testCount] {
    std::fprintf(stderr, "usage: cpuraw [--threads N] [--per-call] [test number (1 to %d) ...]\n",
                 testCount);
    std::exit(2);
  };
  auto number = [&usage](const char* text, long lo, long hi) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < lo || n > hi) usage();
    return static_cast<int>(n);
  };
  Options options;
  options.threads = omp_get_num_procs();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--per-call") == 0) {
      options.perCall = true;
      continue;
    }
    if (std::strcmp(argv[i], "--threads") == 0) {
      if (++i == argc) usage();
      options.threads = number(argv[i], 1, 1024);
      continue;
    }
    options.tests.push_back(number(argv[i], 1, testCount));
  }
  if (options.tests.empty()) {
    for (int n = 1; n <= testCount; ++n) options.tests.push_back(n);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (kestrel_perf::asksForTestList(argc, argv)) return kestrel_perf::printTestList();
  const Options options = parseOptions(argc, argv);
  const Loops loops = widestLoops();
  if (!chainsMatchTheModel(loops)) {
    std::fprintf(stderr, "cpuraw: the chains differ from the host model\n");
    return 1;
  }
  std::printf("cpuraw: Kestrel's CPU work with no runtime, on %d thread%s%s\n\n", options.threads,
              options.threads == 1 ? "" : "s", options.perCall ? ", each call on its own" : "");
  const kestrel_perf::OwnedHostBuffers buffers;
  if (!buffers.valid()) {
    std::fprintf(stderr, "cpuraw: out of memory\n");
    return 1;
  }
  Runner runner(buffers.get(), options.threads, options.perCall, loops);
  for (int number : options.tests) {
    const kestrel::BenchTest& test = kestrel::benchTests()[static_cast<std::size_t>(number - 1)];
    // Only a dor or do iteration has steps to run one by one.
    if (options.perCall && test.shape != kestrel::Shape::Dor && test.shape != kestrel::Shape::Do)
      continue;
    runner.run(test);
    std::fflush(stdout);
  }
  return 0;
}
