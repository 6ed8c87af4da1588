// Where cutting a map into bands starts to pay: the benchmark's copy kernel,
// the cheapest per element, through the runtime on domains of 256-element
// rows, cut into bands on the worker threads (BM_Banded) or walked by the
// calling thread alone (BM_OneThread). The smallest domain at which
// BM_Banded is faster is the least a map needs to be cut at all
// (runtime/cpu/cpubands.cpp).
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

// Copies a rows x 256 float stream to another `state.range(0)` rows tall,
// with maps cut into bands from `minimumElements` elements on.
void copyMaps(benchmark::State& state, std::size_t minimumElements) {
  const auto rows = static_cast<unsigned>(state.range(0));
  const int types[] = {vireo::ElemFloat};
  const unsigned extents[] = {rows, kRow};
  vireo::Stream* in = runtime().newStream(1, types, 2, extents);
  vireo::Stream* out = runtime().newStream(1, types, 2, extents);
  std::vector<float> values(std::size_t{rows} * kRow, 0.5f);
  in->writeFromHost(values.data());
  const void* table[] = {"cpu", reinterpret_cast<const void*>(kestrel::copy_float_cpu),
                         "cpu-parallel", reinterpret_cast<const void*>(kestrel::copy_float_cpu),
                         nullptr, nullptr};
  vireo::Kernel* kernel = runtime().newKernel(table);
  const std::size_t saved = vireo::minimumBandedElements();
  vireo::setMinimumBandedElements(minimumElements);
  for (auto _ : state) {
    kernel->addStreamArg(in);
    kernel->addOutputArg(out);
    kernel->runMap();
    benchmark::ClobberMemory();
  }
  vireo::setMinimumBandedElements(saved);
  kernel->destroy();
  out->release();
  in->release();
  state.counters["elements"] = static_cast<double>(rows) * kRow;
  state.counters["threads"] = vireo::CPUPool::instance().threads();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows * kRow);
}

void BM_Banded(benchmark::State& state) { copyMaps(state, 1); }
void BM_OneThread(benchmark::State& state) {
  copyMaps(state, std::numeric_limits<std::size_t>::max());
}

void rows(benchmark::internal::Benchmark* b) {
  for (int r : {8, 16, 32, 64, 128, 256, 512, 1024}) b->Arg(r);
  b->ArgName("rows")->UseRealTime();
}

BENCHMARK(BM_Banded)->Apply(rows);
BENCHMARK(BM_OneThread)->Apply(rows);

}  // namespace

BENCHMARK_MAIN();
