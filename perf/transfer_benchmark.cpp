// CPU stream transfers next to a plain memcpy of the same bytes, on one
// thread and cut into equal parts copied at once on the CPU back end's
// worker threads (VXR_CPU_THREADS of them; one per processor by default):
// whether more threads move memory faster on this machine.
//
//   build/release/perf/transfer_benchmark
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/cpu/cpubands.h"
#include "runtime/cpu/cpupool.h"
#include "runtime/cpu/cpuruntime.h"
#include "vireo/vxr.h"

namespace {

// Arguments: extent (square streams), components per element.
void streamSize(benchmark::State& state, unsigned& extent, int& comps, std::size_t& bytes) {
  extent = static_cast<unsigned>(state.range(0));
  comps = static_cast<int>(state.range(1));
  bytes = static_cast<std::size_t>(extent) * extent * 4 * comps;
}

vireo::Stream* makeStream(unsigned extent, int comps) {
  static vireo::CPURuntime runtime;
  const int types[] = {comps};
  const unsigned extents[] = {extent, extent};
  return runtime.newStream(1, types, 2, extents);
}

void BM_WriteFromHost(benchmark::State& state) {
  unsigned extent;
  int comps;
  std::size_t bytes;
  streamSize(state, extent, comps, bytes);
  vireo::Stream* s = makeStream(extent, comps);
  std::vector<char> host(bytes, 1);
  for (auto _ : state) {
    s->writeFromHost(host.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  s->release();
}

void BM_ReadToHost(benchmark::State& state) {
  unsigned extent;
  int comps;
  std::size_t bytes;
  streamSize(state, extent, comps, bytes);
  vireo::Stream* s = makeStream(extent, comps);
  std::vector<char> host(bytes, 1);
  s->writeFromHost(host.data());
  for (auto _ : state) {
    s->readToHost(host.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  s->release();
}

void BM_Memcpy(benchmark::State& state) {
  unsigned extent;
  int comps;
  std::size_t bytes;
  streamSize(state, extent, comps, bytes);
  std::vector<char> from(bytes, 1), to(bytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_MemcpyOnThreads(benchmark::State& state) {
  unsigned extent;
  int comps;
  std::size_t bytes;
  streamSize(state, extent, comps, bytes);
  std::vector<char> from(bytes, 1), to(bytes, 2);
  vireo::CPUPool& pool = vireo::CPUPool::instance();
  const unsigned parts = pool.threads();
  for (auto _ : state) {
    // As the runtime hands out bands: each thread its own part first, then
    // any part left.
    vireo::BandQueue queue(parts, parts);
    auto copyParts = [&](unsigned thread) {
      for (unsigned part = queue.next(thread); part < parts; part = queue.next(thread)) {
        const std::size_t begin = bytes * part / parts, end = bytes * (part + 1) / parts;
        std::memcpy(to.data() + begin, from.data() + begin, end - begin);
      }
    };
    pool.run(parts, copyParts);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["threads"] = parts;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int extent : {512, 1024})
    for (int comps : {1, 4}) b->Args({extent, comps});
  b->ArgNames({"extent", "comps"});
}

BENCHMARK(BM_WriteFromHost)->Apply(sizes);
BENCHMARK(BM_ReadToHost)->Apply(sizes);
BENCHMARK(BM_Memcpy)->Apply(sizes);
BENCHMARK(BM_MemcpyOnThreads)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
