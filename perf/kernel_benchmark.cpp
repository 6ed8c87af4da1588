// The benchmark's CPU kernels through the runtime next to plain loops doing
// the same arithmetic on the same arrays, on 1024x1024 streams. For each
// kernel K (copy, ops1, ops16, ops64 on float and float4):
//   BM_Runtime_K     the benchmark's CPU function through the runtime, one map
//                    on one thread (its table here does not declare it
//                    parallel: perf/cpuraw is the measure on every core)
//   BM_Loop_K        a plain scalar host loop of the same unfused arithmetic
//   BM_VectorLoop_K  the same loop vectorised, single-threaded
// and BM_Memcpy_float, BM_Memcpy_float4: memcpy of one stream's bytes.
// Each reports nanoseconds per element; perf/ratios compares them by name.
//
//   build/release/perf/kernel_benchmark --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true   (one command line)
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/kernelcpu.h"
#include "perf/kernel_loops.h"
#include "runtime/cpu/cpuruntime.h"
#include "vireo/vxr.h"

namespace {

constexpr unsigned kExtent = 1024;
constexpr std::size_t kElements = std::size_t{kExtent} * kExtent;

struct KernelCase {
  const char* name;
  int comps;
  vireo::CPUKernelFunction runtime;
  perf::LoopFunction scalar;
  perf::LoopFunction vector;
};

const KernelCase kKernels[] = {
    {"copy_float", 1, kestrel::copy_float_cpu, perf::ScalarLoops::copy, perf::VectorLoops::copy},
    {"copy_float4", 4, kestrel::copy_float4_cpu, perf::ScalarLoops::copy,
     perf::VectorLoops::copy},
    {"ops1_float", 1, kestrel::ops1_float_cpu, perf::ScalarLoops::ops1, perf::VectorLoops::ops1},
    {"ops1_float4", 4, kestrel::ops1_float4_cpu, perf::ScalarLoops::ops1,
     perf::VectorLoops::ops1},
    {"ops16_float", 1, kestrel::ops16_float_cpu, perf::ScalarLoops::ops16,
     perf::VectorLoops::ops16},
    {"ops16_float4", 4, kestrel::ops16_float4_cpu, perf::ScalarLoops::ops16,
     perf::VectorLoops::ops16},
    {"ops64_float", 1, kestrel::ops64_float_cpu, perf::ScalarLoops::ops64,
     perf::VectorLoops::ops64},
    {"ops64_float4", 4, kestrel::ops64_float4_cpu, perf::ScalarLoops::ops64,
     perf::VectorLoops::ops64},
};

vireo::CPURuntime& runtime() {
  static vireo::CPURuntime instance;
  return instance;
}

// An input and an output 1024x1024 stream of `comps` floats per element; the
// input holds values in (0, 1], so that no chain overflows.
class Streams {
 public:
  explicit Streams(int comps) {
    const int types[] = {comps};
    const unsigned extents[] = {kExtent, kExtent};
    in_ = runtime().newStream(1, types, 2, extents);
    out_ = runtime().newStream(1, types, 2, extents);
    std::vector<float> values(kElements * comps);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0f / (1 + i % 97);
    in_->writeFromHost(values.data());
    out_->writeFromHost(values.data());
  }
  ~Streams() {
    in_->release();
    out_->release();
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  vireo::Stream* in() const { return in_; }
  vireo::Stream* out() const { return out_; }
  const float* inData() const {
    return static_cast<const float*>(in_->beginHostAccess(vireo::AccessRead));
  }
  float* outData() const { return static_cast<float*>(out_->beginHostAccess(vireo::AccessWrite)); }

 private:
  vireo::Stream* in_;
  vireo::Stream* out_;
};

void reportPerElement(benchmark::State& state) {
  state.counters["ns_per_element"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kElements),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runThroughRuntime(benchmark::State& state, const KernelCase& k) {
  const void* table[] = {"cpu", reinterpret_cast<const void*>(k.runtime), nullptr, nullptr};
  vireo::Kernel* kernel = runtime().newKernel(table);
  Streams s(k.comps);
  for (auto _ : state) {
    kernel->addStreamArg(s.in());
    kernel->addOutputArg(s.out());
    kernel->runMap();
    benchmark::ClobberMemory();
  }
  reportPerElement(state);
  kernel->destroy();
}

void runLoop(benchmark::State& state, int comps, perf::LoopFunction loop) {
  Streams s(comps);
  const float* in = s.inData();
  float* out = s.outData();
  for (auto _ : state) {
    loop(in, out, kElements * comps);
    benchmark::ClobberMemory();
  }
  reportPerElement(state);
}

void runMemcpy(benchmark::State& state, int comps) {
  Streams s(comps);
  const float* in = s.inData();
  float* out = s.outData();
  for (auto _ : state) {
    std::memcpy(out, in, kElements * comps * sizeof(float));
    benchmark::ClobberMemory();
  }
  reportPerElement(state);
}

void registerAll() {
  for (const KernelCase& k : kKernels) {
    const std::string name = k.name;
    benchmark::RegisterBenchmark(("BM_Runtime_" + name).c_str(),
                                 [&k](benchmark::State& state) { runThroughRuntime(state, k); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("BM_Loop_" + name).c_str(),
        [&k](benchmark::State& state) { runLoop(state, k.comps, k.scalar); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("BM_VectorLoop_" + name).c_str(),
        [&k](benchmark::State& state) { runLoop(state, k.comps, k.vector); })
        ->Unit(benchmark::kMillisecond);
  }
  for (int comps : {1, 4}) {
    benchmark::RegisterBenchmark(comps == 1 ? "BM_Memcpy_float" : "BM_Memcpy_float4",
                                 [comps](benchmark::State& state) { runMemcpy(state, comps); })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
