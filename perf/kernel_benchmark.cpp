// The CPU back end's per-element protocol next to a plain loop doing the same
// arithmetic on the same arrays. Reports nanoseconds per element.
//
//   build/release/perf/kernel_benchmark
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/kernelcpu.h"
#include "runtime/cpu/cpuruntime.h"
#include "vireo/vxr.h"

namespace {

constexpr unsigned kExtent = 1024;
constexpr std::size_t kElements = std::size_t{kExtent} * kExtent;

struct Streams {
  vireo::Stream* in;
  vireo::Stream* out;
};

Streams makeStreams(int comps) {
  static vireo::CPURuntime runtime;
  const int types[] = {comps};
  const unsigned extents[] = {kExtent, kExtent};
  Streams s{runtime.newStream(1, types, 2, extents), runtime.newStream(1, types, 2, extents)};
  std::vector<float> values(kElements * comps);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0f / (1 + i % 97);
  s.in->writeFromHost(values.data());
  return s;
}

void reportPerElement(benchmark::State& state) {
  state.counters["ns_per_element"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kElements),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runThroughRuntime(benchmark::State& state, vireo::CPUKernelFunction fn, int comps) {
  static vireo::CPURuntime runtime;
  const void* table[] = {"cpu", reinterpret_cast<const void*>(fn), nullptr, nullptr};
  vireo::Kernel* kernel = runtime.newKernel(table);
  Streams s = makeStreams(comps);
  for (auto _ : state) {
    kernel->addStreamArg(s.in);
    kernel->addOutputArg(s.out);
    kernel->runMap();
    benchmark::ClobberMemory();
  }
  reportPerElement(state);
  kernel->destroy();
  s.in->release();
  s.out->release();
}

void BM_Runtime_copy_float(benchmark::State& state) {
  runThroughRuntime(state, kestrel::copy_float_cpu, 1);
}

void BM_Runtime_ops64_float4(benchmark::State& state) {
  runThroughRuntime(state, kestrel::ops64_float4_cpu, 4);
}

void BM_Loop_copy_float(benchmark::State& state) {
  Streams s = makeStreams(1);
  const float* in = static_cast<const float*>(s.in->beginHostAccess(vireo::AccessRead));
  float* out = static_cast<float*>(s.out->beginHostAccess(vireo::AccessWrite));
  for (auto _ : state) {
    for (std::size_t i = 0; i < kElements; ++i) out[i] = in[i];
    benchmark::ClobberMemory();
  }
  reportPerElement(state);
  s.in->release();
  s.out->release();
}

void BM_Loop_ops64_float4(benchmark::State& state) {
  Streams s = makeStreams(4);
  const float* in = static_cast<const float*>(s.in->beginHostAccess(vireo::AccessRead));
  float* out = static_cast<float*>(s.out->beginHostAccess(vireo::AccessWrite));
  for (auto _ : state) {
    for (std::size_t e = 0; e < kElements; ++e) {
      float v[4] = {in[4 * e], in[4 * e + 1], in[4 * e + 2], in[4 * e + 3]};
      for (float& c : v) c = kestrel::multiplyAddChain<32>(c);
      for (int c = 0; c < 4; ++c) out[4 * e + c] = v[c];
    }
    benchmark::ClobberMemory();
  }
  reportPerElement(state);
  s.in->release();
  s.out->release();
}

BENCHMARK(BM_Runtime_copy_float)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_copy_float)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Runtime_ops64_float4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_ops64_float4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
