// Kernels of the CPU back end: the kernel's CPU function run over the output
// domain (maps) or over blocks of the input (reductions). A CPU kernel
// function includes this header: it receives the CPUKernel and walks the
// elements one by one with argElement and advancePosition, or run by run
// with CPURuns (nextRun), whose runs are plain arrays the function can loop
// over.
//
// A map may run on several threads at once, each calling the function once
// per band of the output domain it takes (a box of consecutive rows, or of
// another dimension's positions when there are fewer rows than threads),
// with a CPUKernel of its own whose walk covers that band. Only functions
// whose kernel's target table declares it do: a ("cpu-parallel", f) entry,
// f being the table's "cpu" function, says that f keeps no state from one
// element to the next beyond what it writes to its outputs, so that
// disjoint bands may run at once (the GPU back ends ignore the entry). Even
// then a map runs on one thread, in row order, when an output shares data
// with an input, a gathered stream or another output, and when its domain
// is too small to gain (by its size, and by what the same kernel object's
// maps took on one thread); reductions always do.
#ifndef VIREO_CPUKERNEL_H
#define VIREO_CPUKERNEL_H

#include <cstddef>
#include <memory>
#include <vector>

#include "vireo/vxr.h"

namespace vireo {

class CPUStream;
class CPUStreamShadow;
struct OneThreadTimes;

// Collects arguments, shows each as a host-memory stream (a shadow in place of
// any stream of another kind), and runs the kernel's CPU function. The
// function walks the elements itself with argElement and advancePosition;
// a kernel a band's call receives answers them for that band.
class CPUKernel final : public Kernel {
 public:
  // Takes the "cpu" form of the table (the last one, if several); without one
  // it reports "CPUKernel failure - no CPU program string found." and exists
  // without a function. A "cpu-parallel" entry naming that same function
  // lets maps run it on several threads.
  explicit CPUKernel(KernelTargetTable table);
  ~CPUKernel() override;

  void addStreamArg(StreamInterface* s) override { addInputStream(s); }
  void addIterArg(Iter* i) override { addInputStream(i); }
  void addConstantArg(const float4* v) override;
  void addConstantArg(const float3* v) override;
  void addConstantArg(const float2* v) override;
  void addConstantArg(const float* v) override;
  void addReduceArg(void* target, int kind) override;
  void addGatherArg(StreamInterface* s) override;
  void addOutputArg(StreamInterface* s) override;
  // Calls the function once over the first output's domain, or once per
  // band, on several threads (see above); an empty domain runs nothing. Every
  // argument is addressed at the output position scaled to its own domain.
  void runMap() override;
  // Folds the one input into a host variable (kind != 0) or, block by block,
  // into the elements of a target stream of the same dimension count.
  void runReduce() override;
  void destroy() override { delete this; }
  bool advancePosition() override {
    for (unsigned i = dims_; i-- > 0;) {
      if (++position_[i] != end_[i]) return true;
      if (i == 0) return false;
      position_[i] = start_[i];
    }
    return false;
  }
  // The element of argument `s` (a stream argument of this run, or the
  // reduction's target) at the current position.
  void* argElement(StreamInterface* s) override;

  // The run that starts at the current position, for the stream arguments
  // `streams[0..count)` (each an input, output or reduction target of this
  // run, as for argElement). Fills addresses[a] with argElement(streams[a])
  // and returns n >= 1: for every i < n, element i of the run of streams[a]
  // lies at addresses[a] + i * its element size, and is the element
  // argElement(streams[a]) would give i positions further on. The position
  // then moves past the run, as n calls of advancePosition would. Returns 0,
  // filling nothing, once the walk is done (advancePosition returned false).
  // A run is the rest of the current row (last dimension) when every stream
  // has the output's dimension count and its span along the last dimension;
  // otherwise, and in reductions, runs are one element long. When, besides,
  // the walk takes whole rows and every stream's domain spans whole rows of
  // its data and its span along the second-last dimension (so that its rows
  // lie end to end), a run that starts a row is the rest of the plane: every
  // row to the end of the second-last dimension. A stream that
  // is not an argument of this run is reported and ends the process.
  std::size_t nextRun(StreamInterface* const* streams, void** addresses, unsigned count);

  // An input stream or iterator; not a host stream means a read shadow.
  virtual void addInputStream(StreamInterface* s);

  // Position (x fastest, relative to the stream's domain) of the element at
  // `address` in one of the arguments of the kernel that ran last.
  friend float4 indexof(const void* address);

 private:
  // A kernel that walks one band of `owner`'s maps.
  struct BandOf {
    const CPUKernel* owner;
  };
  explicit CPUKernel(BandOf band);

  CPUStream* hostView(StreamInterface* s, unsigned flags);
  void prepareRun(unsigned dims);
  void checkMapOutputs() const;
  bool takeOutputExtents();
  void checkArguments() const;
  void checkInputNotEmpty() const;
  void callFunction();
  void walkOutputDomain();
  bool outputsShareData() const;
  void noteWalk(bool onBands);
  bool runBands(unsigned dimension, unsigned count, unsigned threads);
  void startBand(unsigned dimension, unsigned count, unsigned band);
  void reduceIntoHostVariable(CPUStream* instream);
  void reduceIntoStream(CPUStream* instream);
  void foldBlocks(CPUStream* instream, CPUStream* target, const unsigned* r);
  bool isStreamArgument(const StreamInterface* s) const;
  void planRuns(StreamInterface* const* streams, unsigned count);
  void cleanUp();

  std::vector<StreamInterface*> input_args;
  std::vector<StreamInterface*> output_args;
  CPUKernelFunction function_ = nullptr;
  std::vector<void*> args_;
  std::vector<CPUStreamShadow*> shadows_;
  // A gather argument's record with the copies its arrays point into.
  struct OwnedGatherRecord;
  std::vector<std::unique_ptr<OwnedGatherRecord>> gathers_;
  unsigned dims_ = 0;
  std::vector<unsigned> position_;
  std::vector<unsigned> extents_;
  std::vector<unsigned> start_;
  std::vector<unsigned> end_;
  bool reducing_ = false;
  bool reduce_is_scalar = false;
  void* reduceTarget_ = nullptr;
  void* accumulator_ = nullptr;
  // The streams the current walk by runs names, checked, whether its runs
  // are rows (else single elements), and whether those rows lie end to end
  // in every stream (a run then takes the rest of the plane).
  std::vector<StreamInterface*> runStreams_;
  bool runsAreRows_ = false;
  bool rowsEndToEnd_ = false;
  bool parallel_ = false;
  // What this kernel's maps took on the calling thread alone, which decides
  // whether a map of a middling domain is cut into bands; made when
  // parallel_.
  std::unique_ptr<OneThreadTimes> oneThreadTimes_;
  // A band's kernel: the kernel whose run it walks part of; else null.
  const CPUKernel* owner_ = nullptr;
  // The band kernels of this kernel's maps, made on first need and kept.
  std::vector<std::unique_ptr<CPUKernel>> bands_;
};

// The CPU kernel most recently started by runMap or runReduce; cleared only
// when that kernel is destroyed.
extern CPUKernel* current_cpu_kernel;

float4 indexof(const void* address);

// Walks the current kernel's domain run by run for N stream arguments, in
// the order given (entries of the argument array that designate streams).
// A kernel function's loop:
//
//   vireo::CPURuns runs(kernel, args[0], args[1]);  // input, output
//   while (runs.next()) {
//     const float* in = runs.at<const float>(0);
//     float* out = runs.at<float>(1);
//     for (std::size_t i = 0; i < runs.count(); ++i) out[i] = in[i] + in[i];
//   }
//
// Each run's elements are consecutive in every stream and lie in row order,
// so the loop computes what the element-by-element walk computes, in the
// same order (an input and an output may share data: read an element before
// writing it, as that walk would). On a band's kernel the runs are those of
// its band.
template <unsigned N>
class CPURuns {
 public:
  static_assert(N > 0, "CPURuns walks at least one stream");

  template <typename... Args>
  explicit CPURuns(CPUKernel* kernel, Args... streams)
      : kernel_(kernel), streams_{static_cast<StreamInterface*>(streams)...} {
    static_assert(sizeof...(Args) == N, "one stream per walked argument");
  }

  // Moves to the next run; false once the domain is done.
  bool next() {
    count_ = kernel_->nextRun(streams_, addresses_, N);
    return count_ != 0;
  }
  // Number of elements of the current run.
  std::size_t count() const { return count_; }
  // The current run of stream a, as an array of T.
  template <typename T>
  T* at(unsigned a) const {
    return static_cast<T*>(addresses_[a]);
  }

 private:
  CPUKernel* kernel_;
  StreamInterface* streams_[N];
  void* addresses_[N] = {};
  std::size_t count_ = 0;
};

template <typename... Args>
CPURuns(CPUKernel*, Args...) -> CPURuns<sizeof...(Args)>;

}  // namespace vireo

#endif  // VIREO_CPUKERNEL_H
