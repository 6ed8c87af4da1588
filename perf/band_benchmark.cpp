// Where cutting a map into bands starts to pay: three of the benchmark's
// float kernels (the copy, the cheapest per element, and the 1- and
// 16-operation ones) through the runtime on domains of 256-element rows, cut
// into bands on the worker threads (BM_Banded) or walked by the calling
// thread alone (BM_OneThread). Where BM_Banded starts to win, BM_OneThread's
// time per map is the least a map must take on one thread to be worth
// cutting, and its element count, for the copy, the size from which every
// map is cut (runtime/cpu/cpubands.cpp).
//
//   build/release/perf/band_benchmark --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true   (one command line)
#include <cstddef>
#include <limits>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/kernelcpu.h"
#include "runtime/cpu/cpubands.h"
#include "runtime/cpu/cpupool.h"
#include "runtime/cpu/cpuruntime.h"
#include "vireo/vxr.h"

namespace {

constexpr unsigned kRow = 256;

vireo::CPURuntime& runtime() {
  static vireo::CPURuntime instance;
  return instance;
}

struct Kernel {
  const char* name;
  vireo::CPUKernelFunction function;
};
const Kernel kKernels[] = {{"copy", kestrel::copy_float_cpu},
                           {"ops1", kestrel::ops1_float_cpu},
                           {"ops16", kestrel::ops16_float_cpu}};

// Maps kernel `state.range(0)` of kKernels from one rows x 256 float stream
// to another, `state.range(1)` rows tall, with maps cut into bands from
// `minimumElements` elements on, or else from `minimumSeconds` of the
// kernel's time on one thread on.
void maps(benchmark::State& state, std::size_t minimumElements, double minimumSeconds) {
  const Kernel& kernelOf = kKernels[state.range(0)];
  const auto rows = static_cast<unsigned>(state.range(1));
  const int types[] = {vireo::ElemFloat};
  const unsigned extents[] = {rows, kRow};
  vireo::Stream* in = runtime().newStream(1, types, 2, extents);
  vireo::Stream* out = runtime().newStream(1, types, 2, extents);
  std::vector<float> values(std::size_t{rows} * kRow, 0.5f);
  in->writeFromHost(values.data());
  const void* table[] = {"cpu", reinterpret_cast<const void*>(kernelOf.function),
                         "cpu-parallel", reinterpret_cast<const void*>(kernelOf.function),
                         nullptr, nullptr};
  vireo::Kernel* kernel = runtime().newKernel(table);
  const std::size_t savedElements = vireo::minimumBandedElements();
  const double savedSeconds = vireo::minimumBandedSeconds();
  vireo::setMinimumBandedElements(minimumElements);
  vireo::setMinimumBandedSeconds(minimumSeconds);
  for (auto _ : state) {
    kernel->addStreamArg(in);
    kernel->addOutputArg(out);
    kernel->runMap();
    benchmark::ClobberMemory();
  }
  vireo::setMinimumBandedElements(savedElements);
  vireo::setMinimumBandedSeconds(savedSeconds);
  kernel->destroy();
  out->release();
  in->release();
  state.SetLabel(kernelOf.name);
  state.counters["elements"] = static_cast<double>(rows) * kRow;
  state.counters["threads"] = vireo::CPUPool::instance().threads();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows * kRow);
}

void BM_Banded(benchmark::State& state) { maps(state, 1, 0.0); }
void BM_OneThread(benchmark::State& state) {
  maps(state, std::numeric_limits<std::size_t>::max(), std::numeric_limits<double>::infinity());
}

void kernelsAndRows(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < static_cast<int>(sizeof kKernels / sizeof kKernels[0]); ++k)
    for (int r : {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}) b->Args({k, r});
  b->ArgNames({"kernel", "rows"})->UseRealTime();
}

BENCHMARK(BM_Banded)->Apply(kernelsAndRows);
BENCHMARK(BM_OneThread)->Apply(kernelsAndRows);

}  // namespace

BENCHMARK_MAIN();
