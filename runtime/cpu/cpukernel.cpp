#include "vireo/cpukernel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "runtime/check.h"
#include "runtime/cpu/cpubands.h"
#include "runtime/cpu/cpupool.h"
#include "runtime/cpu/cpustream.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "cpukernel";

CPUStream* asCPUStream(StreamInterface* s) {
  // Every stream argument is a CPU stream or a shadow of one.
  return static_cast<CPUStream*>(s);
}

}  // namespace

// The record kernels read, and the copies of the stream's shape its arrays
// point into. Destroying it ends the record's host access (when it holds
// one of a known stream) and frees the copies.
struct CPUKernel::OwnedGatherRecord {
  explicit OwnedGatherRecord(CPUStream* in)
      : extents(in->getFullExtents(), in->getFullExtents() + in->getDimension()),
        domainMin(in->getDomainMin(), in->getDomainMin() + in->getDimension()),
        domainMax(in->getDomainMax(), in->getDomainMax() + in->getDimension()) {
    record.dims = in->getDimension();
    record.elementSize = in->getElementSize();
    record.extents = extents.data();
    record.domainMin = domainMin.data();
    record.domainMax = domainMax.data();
    record.data = in->beginHostAccess(AccessRead);
    record.hasAccess = true;
    record.stream = in;
  }
  ~OwnedGatherRecord() {
    if (record.hasAccess && record.stream != nullptr) record.stream->endHostAccess(AccessRead);
  }
  OwnedGatherRecord(const OwnedGatherRecord&) = delete;
  OwnedGatherRecord& operator=(const OwnedGatherRecord&) = delete;

  GatherRecord record{};
  std::vector<unsigned> extents;
  std::vector<int> domainMin;
  std::vector<int> domainMax;
};

CPUKernel* current_cpu_kernel = nullptr;

CPUKernel::CPUKernel(KernelTargetTable table) {
  const void* declaredParallel = nullptr;
  for (KernelTargetTable pair = table; pair[0] != nullptr; pair += 2) {
    const char* target = static_cast<const char*>(pair[0]);
    if (std::strcmp(target, "cpu") == 0)
      function_ = reinterpret_cast<CPUKernelFunction>(const_cast<void*>(pair[1]));
    if (std::strcmp(target, "cpu-parallel") == 0) declaredParallel = pair[1];
  }
  if (function_ == nullptr)
    std::fprintf(stderr, "CPUKernel failure - no CPU program string found.\n");
  // The declaration vouches for one function: a table whose "cpu" entry
  // names another runs that one on a single thread.
  parallel_ = function_ != nullptr &&
              declaredParallel == reinterpret_cast<const void*>(function_);
  if (parallel_) oneThreadTimes_ = std::make_unique<OneThreadTimes>();
}

CPUKernel::CPUKernel(BandOf band) : owner_(band.owner) {}

CPUKernel::~CPUKernel() {
  cleanUp();
  // indexof must not reach a destroyed kernel.
  if (current_cpu_kernel == this) current_cpu_kernel = nullptr;
}

void* CPUKernel::argElement(StreamInterface* s) {
  if (reducing_ && static_cast<void*>(s) == reduceTarget_) return accumulator_;
  // Every stream argument's domain was checked when the run started.
  return asCPUStream(s)->scaledAddress(position_.data(), extents_.data(), dims_);
}

bool CPUKernel::isStreamArgument(const StreamInterface* s) const {
  if (reducing_ && static_cast<const void*>(s) == reduceTarget_) return true;
  // A band's arguments are those of the run it is part of.
  const CPUKernel& run = owner_ != nullptr ? *owner_ : *this;
  for (const StreamInterface* a : run.input_args)
    if (a == s) return true;
  for (const StreamInterface* a : run.output_args)
    if (a == s) return true;
  return false;
}

std::size_t CPUKernel::nextRun(StreamInterface* const* streams, void** addresses,
                               unsigned count) {
  VXR_CHECK(dims_ > 0, "nextRun called outside a kernel run");
  // advancePosition leaves the slowest coordinate at its end once the walk is
  // done.
  if (position_[0] == end_[0]) return 0;
  if (runStreams_.size() != count ||
      !std::equal(runStreams_.begin(), runStreams_.end(), streams))
    planRuns(streams, count);
  const unsigned last = dims_ - 1;
  for (unsigned a = 0; a < count; ++a) addresses[a] = argElement(streams[a]);
  if (rowsEndToEnd_ && position_[last] == 0) {
    // The rest of the plane: its rows follow each other in every stream.
    const std::size_t n = std::size_t{end_[last - 1] - position_[last - 1]} * end_[last];
    position_[last - 1] = end_[last - 1] - 1;
    position_[last] = end_[last] - 1;
    advancePosition();
    return n;
  }
  const std::size_t n = runsAreRows_ ? end_[last] - position_[last] : 1;
  position_[last] += static_cast<unsigned>(n - 1);
  advancePosition();
  return n;
}

// Checks the streams a walk names and decides, once per walk, whether its
// runs are rows or single elements.
void CPUKernel::planRuns(StreamInterface* const* streams, unsigned count) {
  runStreams_.assign(streams, streams + count);
  // A reduction's target is one accumulator for the whole block, so its runs
  // are single elements.
  runsAreRows_ = !reducing_;
  const unsigned last = dims_ - 1;
  for (StreamInterface* s : runStreams_) {
    VXR_CHECK(isStreamArgument(s), "run of an argument that is not a stream of this run");
    // A scalar reduction's target is a host variable, not a stream.
    if (reducing_) continue;
    // Consecutive positions along the last dimension are consecutive
    // elements only when the stream is not scaled along it.
    const bool consecutive = s->getDimension() == dims_ &&
                             static_cast<unsigned>(s->getDomainMax()[last] -
                                                   s->getDomainMin()[last]) == extents_[last];
    if (!consecutive) runsAreRows_ = false;
  }
  // A stream's rows lie end to end when its domain spans whole rows of its
  // data and is not scaled across them; when every stream's do, and the walk
  // takes whole rows, a run is the rest of the plane (the last two
  // dimensions): one call of the loop instead of one per row.
  rowsEndToEnd_ = runsAreRows_ && dims_ >= 2 && start_[last] == 0 && end_[last] == extents_[last];
  for (StreamInterface* s : runStreams_) {
    if (!rowsEndToEnd_) break;
    const int* min = s->getDomainMin();
    const int* max = s->getDomainMax();
    rowsEndToEnd_ = min[last] == 0 && static_cast<unsigned>(max[last]) == s->getFullExtents()[last] &&
                    static_cast<unsigned>(max[last - 1] - min[last - 1]) == extents_[last - 1];
  }
}

CPUStream* CPUKernel::hostView(StreamInterface* s, unsigned flags) {
  if (s->isHostStream()) return static_cast<CPUStream*>(s);
  auto* shadow = new CPUStreamShadow(s, flags);
  shadows_.push_back(shadow);
  return shadow;
}

void CPUKernel::addInputStream(StreamInterface* s) {
  StreamInterface* in = hostView(s, AccessRead);
  args_.push_back(in);
  input_args.push_back(in);
}

void CPUKernel::addConstantArg(const float4* v) { args_.push_back(const_cast<float4*>(v)); }
void CPUKernel::addConstantArg(const float3* v) { args_.push_back(const_cast<float3*>(v)); }
void CPUKernel::addConstantArg(const float2* v) { args_.push_back(const_cast<float2*>(v)); }
void CPUKernel::addConstantArg(const float* v) { args_.push_back(const_cast<float*>(v)); }

void CPUKernel::addReduceArg(void* target, int kind) {
  if (kind != 0) {
    args_.push_back(target);
    reduce_is_scalar = true;
    reduceTarget_ = target;
    return;
  }
  StreamInterface* out = hostView(static_cast<StreamHandle*>(target)->get(), AccessWrite);
  args_.push_back(out);
  output_args.push_back(out);
  reduce_is_scalar = false;
  reduceTarget_ = out;
}

void CPUKernel::addGatherArg(StreamInterface* s) {
  CPUStream* in = hostView(s, AccessRead);
  gathers_.push_back(std::make_unique<OwnedGatherRecord>(in));
  args_.push_back(&gathers_.back()->record);
}

void CPUKernel::addOutputArg(StreamInterface* s) {
  StreamInterface* out = hostView(s, AccessWrite);
  args_.push_back(out);
  output_args.push_back(out);
}

void CPUKernel::prepareRun(unsigned dims) {
  dims_ = dims;
  position_.assign(dims, 0);
  extents_.assign(dims, 0);
  start_.assign(dims, 0);
  end_.assign(dims, 0);
}

// The function addresses every stream argument without further checks, so a
// view whose domain reaches outside its stream's data must stop the run.
void CPUKernel::checkArguments() const {
  for (StreamInterface* s : input_args)
    VXR_CHECK(static_cast<CPUStream*>(s)->isAddressable(), kInputOutsideData);
  for (StreamInterface* s : output_args)
    VXR_CHECK(static_cast<CPUStream*>(s)->isAddressable(), kOutputOutsideData);
  VXR_CHECK(function_ != nullptr, "CPUKernel failure - no CPU program to run.");
}

void CPUKernel::callFunction() { function_(this, args_.data()); }

void CPUKernel::checkMapOutputs() const {
  VXR_PRECONDITION(output_args.size() > 0);
  VXR_CHECK(!output_args.empty(), "kernel run without an output");
  const unsigned dims = output_args[0]->getDimension();
  const int* dmin = output_args[0]->getDomainMin();
  const int* dmax = output_args[0]->getDomainMax();
  for (std::size_t i = 1; i < output_args.size(); ++i) {
    VXR_PRECONDITION(output_args[i]->getDimension() == dims);
    for (unsigned j = 0; j < dims && j < output_args[i]->getDimension(); ++j) {
      VXR_PRECONDITION(output_args[i]->getDomainMax()[j] - output_args[i]->getDomainMin()[j] ==
                       dmax[j] - dmin[j]);
    }
  }
}

// The first output's domain spans become the run's extents; false when the
// domain is empty.
bool CPUKernel::takeOutputExtents() {
  const int* dmin = output_args[0]->getDomainMin();
  const int* dmax = output_args[0]->getDomainMax();
  for (unsigned i = 0; i < dims_; ++i) {
    const int delta = dmax[i] - dmin[i];
    VXR_PRECONDITION(delta >= 0);
    if (delta == 0) return false;
    extents_[i] = static_cast<unsigned>(delta);
  }
  return true;
}

void CPUKernel::runMap() {
  checkMapOutputs();
  prepareRun(output_args[0]->getDimension());
  if (!takeOutputExtents()) {
    cleanUp();
    return;
  }
  checkArguments();
  end_ = extents_;
  current_cpu_kernel = this;
  walkOutputDomain();
  cleanUp();
}

// Bands run at once only where the result cannot depend on it: the table
// declares the function safe on disjoint bands, and no output shares data
// with another argument (the element walk reads what an earlier position
// wrote). Whether the threads gain depends on the domain's size and on what
// the kernel's maps took on the calling thread, which are timed for that.
void CPUKernel::walkOutputDomain() {
  std::size_t elements = 1;
  for (unsigned e : extents_) elements *= e;
  if (!parallel_ || outputsShareData()) {
    callFunction();
    noteWalk(false);
    return;
  }
  const unsigned threads = CPUPool::instance().threads();
  const BandSplit split = splitIntoBands(extents_.data(), dims_, threads);
  if (split.count > 1 && worthBanding(elements, *oneThreadTimes_) &&
      runBands(split.dimension, split.count, threads)) {
    noteWalk(true);
    return;
  }
  noteWalk(false);
  if (split.count <= 1 || elements < kMinimumTimedElements) {
    callFunction();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  callFunction();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  oneThreadTimes_->note(elements, took.count());
}

// Tells the map's streams whether it ran on bands, for the transfers that
// follow.
void CPUKernel::noteWalk(bool onBands) {
  for (StreamInterface* s : input_args) asCPUStream(s)->setWalkedOnBands(onBands);
  for (StreamInterface* s : output_args) asCPUStream(s)->setWalkedOnBands(onBands);
}

bool CPUKernel::outputsShareData() const {
  for (std::size_t o = 0; o < output_args.size(); ++o) {
    const CPUStream::ByteRange out = asCPUStream(output_args[o])->domainBytes();
    for (StreamInterface* in : input_args)
      if (out.overlaps(asCPUStream(in)->domainBytes())) return true;
    // A gathered stream may be read anywhere in its data.
    for (const auto& gather : gathers_)
      if (out.overlaps(asCPUStream(gather->record.stream)->dataBytes())) return true;
    for (std::size_t other = o + 1; other < output_args.size(); ++other)
      if (out.overlaps(asCPUStream(output_args[other])->domainBytes())) return true;
  }
  return false;
}

// Runs the function once per band of the domain along `dimension`, on up to
// `threads` threads, each walking its bands with a band kernel of its own;
// false, having run nothing, when the pool is busy.
bool CPUKernel::runBands(unsigned dimension, unsigned count, unsigned threads) {
  if (threads > count) threads = count;
  while (bands_.size() < threads) bands_.emplace_back(new CPUKernel(BandOf{this}));
  BandQueue queue(count, threads);
  auto walkBands = [&](unsigned thread) {
    CPUKernel& walker = *bands_[thread];
    for (unsigned band = queue.next(thread); band < count; band = queue.next(thread)) {
      walker.startBand(dimension, count, band);
      function_(&walker, args_.data());
    }
  };
  return CPUPool::instance().run(threads, walkBands);
}

// Sets this band kernel's walk to band `band` of its owner's domain: the
// owner's extents (arguments are scaled against the whole output), a box
// that cuts `dimension` only.
void CPUKernel::startBand(unsigned dimension, unsigned count, unsigned band) {
  dims_ = owner_->dims_;
  extents_ = owner_->extents_;
  start_.assign(dims_, 0);
  end_ = extents_;
  bandRange(extents_[dimension], count, band, start_[dimension], end_[dimension]);
  position_ = start_;
  runStreams_.clear();
  runsAreRows_ = false;
  rowsEndToEnd_ = false;
}

void CPUKernel::runReduce() {
  VXR_PRECONDITION(output_args.size() == 1 || (output_args.size() == 0 && reduce_is_scalar));
  VXR_PRECONDITION(input_args.size() == 1);
  VXR_CHECK(input_args.size() == 1, "reduction without exactly one input");
  VXR_CHECK(output_args.size() == 1 || (output_args.empty() && reduce_is_scalar),
            "reduction without exactly one target");
  CPUStream* instream = asCPUStream(input_args[0]);
  const unsigned dims = instream->getDimension();
  const int* inMin = instream->getDomainMin();
  const int* inMax = instream->getDomainMax();
  for (unsigned i = 0; i < dims; ++i) VXR_PRECONDITION(inMax[i] >= inMin[i]);

  reducing_ = true;
  prepareRun(dims);
  for (unsigned i = 0; i < dims; ++i) extents_[i] = static_cast<unsigned>(inMax[i] - inMin[i]);
  current_cpu_kernel = this;
  if (reduce_is_scalar) {
    reduceIntoHostVariable(instream);
  } else {
    reduceIntoStream(instream);
  }
  cleanUp();
}

void CPUKernel::reduceIntoHostVariable(CPUStream* instream) {
  checkArguments();
  checkInputNotEmpty();
  accumulator_ = reduceTarget_;
  end_ = extents_;
  std::memcpy(accumulator_, instream->scaledAddress(position_.data(), extents_.data(), dims_),
              instream->getElementSize());
  if (advancePosition()) callFunction();
}

void CPUKernel::reduceIntoStream(CPUStream* instream) {
  CPUStream* rstream = asCPUStream(output_args[0]);
  VXR_PRECONDITION(rstream->getElementSize() == instream->getElementSize());
  VXR_CHECK(rstream->getElementSize() == instream->getElementSize(),
            "reduction target's element size differs from the input's");
  if (rstream->getDimension() != dims_) {
    std::fprintf(stderr,
                 "Reductions of streams with different dimensionality not implemented yet, "
                 "sorry.\n");
    exitProcess(1);
  }
  // The target's domain bounds, compared unsigned.
  std::vector<unsigned> dmin(rstream->getDomainMin(), rstream->getDomainMin() + dims_);
  std::vector<unsigned> dmax(rstream->getDomainMax(), rstream->getDomainMax() + dims_);
  std::vector<unsigned> r(dims_);
  for (unsigned i = 0; i < dims_; ++i) {
    VXR_PRECONDITION(dmax[i] > dmin[i]);
    VXR_CHECK(dmax[i] > dmin[i], "reduction target with an empty domain");
    r[i] = dmax[i] - dmin[i];
  }
  checkArguments();
  checkInputNotEmpty();
  foldBlocks(instream, rstream, r.data());
}

// Folds each block of the input into its target element (`r`: the target's
// spans), target positions with dimension 0 fastest.
void CPUKernel::foldBlocks(CPUStream* instream, CPUStream* target, const unsigned* r) {
  const unsigned elementSize = instream->getElementSize();
  std::vector<unsigned> t(dims_, 0);
  for (;;) {
    accumulator_ = target->scaledAddress(t.data(), r, dims_);
    for (unsigned i = 0; i < dims_; ++i) {
      if (extents_[i] % r[i] != 0) {
        std::fprintf(stderr,
                     "CPU: Error reduction stream not a multiple size of input stream.\n");
        exitProcess(1);
      }
      const unsigned b = extents_[i] / r[i];
      position_[i] = start_[i] = b * t[i];
      end_[i] = b * (t[i] + 1);
    }
    std::memcpy(accumulator_, instream->scaledAddress(position_.data(), extents_.data(), dims_),
                elementSize);
    if (advancePosition()) callFunction();
    unsigned i = 0;
    while (i < dims_ && ++t[i] == r[i]) t[i++] = 0;
    if (i == dims_) return;
  }
}

// A fold starts from the first element of its block and steps until the
// block's end: over an empty input it would step past the data.
void CPUKernel::checkInputNotEmpty() const {
  for (unsigned i = 0; i < dims_; ++i)
    VXR_CHECK(extents_[i] > 0, kEmptyReductionInput);
}

void CPUKernel::cleanUp() {
  args_.clear();
  output_args.clear();
  input_args.clear();
  dims_ = 0;
  position_.clear();
  extents_.clear();
  start_.clear();
  end_.clear();
  reduceTarget_ = nullptr;
  accumulator_ = nullptr;
  reducing_ = false;
  reduce_is_scalar = false;
  runStreams_.clear();
  runsAreRows_ = false;
  rowsEndToEnd_ = false;
  // Gather records first, in the order added: a record over a shadow ends
  // its access on it.
  for (auto& gather : gathers_) gather.reset();
  gathers_.clear();
  // A shadow's destruction ends its host access, which writes an output's
  // results back to a stream of another kind.
  for (CPUStreamShadow* shadow : shadows_) shadow->release();
  shadows_.clear();
}

float4 indexof(const void* address) {
  VXR_PRECONDITION(current_cpu_kernel);
  VXR_CHECK(current_cpu_kernel != nullptr, "indexof called with no kernel");
  const CPUKernel& kernel = *current_cpu_kernel;
  std::vector<StreamInterface*> streams = kernel.input_args;
  streams.insert(streams.end(), kernel.output_args.begin(), kernel.output_args.end());
  const char* a = static_cast<const char*>(address);
  for (StreamInterface* s : streams) {
    auto* cs = static_cast<CPUStream*>(s);
    const char* data = static_cast<const char*>(cs->beginHostAccess(AccessRead));
    if (a < data || a >= data + cs->getByteSize()) continue;
    unsigned n = static_cast<unsigned>((a - data) / cs->getElementSize());
    const unsigned dim = cs->getDimension();
    VXR_PRECONDITION(dim > 0 && dim <= 4);
    VXR_CHECK(dim > 0 && dim <= 4, "indexof on a stream of more than 4 dimensions");
    const unsigned* extents = cs->getFullExtents();
    const int* domainMin = cs->getDomainMin();
    unsigned stride = cs->getElementCount();
    float p[4] = {0, 0, 0, 0};
    for (unsigned k = dim; k-- > 0;) {
      stride /= extents[dim - 1 - k];
      const unsigned q = n / stride;
      n -= stride * q;
      p[k] = static_cast<float>(static_cast<long long>(q) - domainMin[dim - 1 - k]);
    }
    return float4(p[0], p[1], p[2], p[3]);
  }
  std::fprintf(stderr, "Indexof called on bogus address");
  VXR_PRECONDITION(0);
  exitProcess(1);
}

}  // namespace vireo
