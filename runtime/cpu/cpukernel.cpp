#include "vireo/cpukernel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/check.h"
#include "runtime/cpu/cpustream.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "cpukernel";

void destroyGatherRecord(GatherRecord* record) {
  if (record->hasAccess && record->stream != nullptr)
    record->stream->endHostAccess(AccessRead);
  delete[] record->extents;
  delete[] record->domainMin;
  delete[] record->domainMax;
}

}  // namespace

CPUKernel* current_cpu_kernel = nullptr;

CPUKernel::CPUKernel(KernelTargetTable table) {
  for (KernelTargetTable pair = table; pair[0] != nullptr; pair += 2) {
    if (std::strcmp(static_cast<const char*>(pair[0]), "cpu") == 0)
      function_ = reinterpret_cast<CPUKernelFunction>(const_cast<void*>(pair[1]));
  }
  if (function_ == nullptr)
    std::fprintf(stderr, "CPUKernel failure - no CPU program string found.\n");
}

CPUKernel::~CPUKernel() {
  cleanUp();
  // indexof must not reach a destroyed kernel.
  if (current_cpu_kernel == this) current_cpu_kernel = nullptr;
}

void* CPUKernel::argElement(StreamInterface* s) {
  if (reducing_ && static_cast<void*>(s) == reduceTarget_) return accumulator_;
  // Every stream argument is a CPU stream or a shadow of one, with a domain
  // checked when the run started.
  return static_cast<CPUStream*>(s)->scaledAddress(position_.data(), extents_.data(), dims_);
}

bool CPUKernel::isStreamArgument(const StreamInterface* s) const {
  if (reducing_ && static_cast<const void*>(s) == reduceTarget_) return true;
  for (const StreamInterface* a : input_args)
    if (a == s) return true;
  for (const StreamInterface* a : output_args)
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
  const std::size_t n = runsAreRows_ ? end_[last] - position_[last] : 1;
  for (unsigned a = 0; a < count; ++a) addresses[a] = argElement(streams[a]);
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
  auto record = std::make_unique<GatherRecord>();
  const unsigned dims = in->getDimension();
  record->dims = dims;
  record->elementSize = in->getElementSize();
  record->extents = new unsigned[dims];
  record->domainMin = new int[dims];
  record->domainMax = new int[dims];
  std::memcpy(record->extents, in->getFullExtents(), dims * sizeof(unsigned));
  std::memcpy(record->domainMin, in->getDomainMin(), dims * sizeof(int));
  std::memcpy(record->domainMax, in->getDomainMax(), dims * sizeof(int));
  record->data = in->beginHostAccess(AccessRead);
  record->hasAccess = true;
  record->stream = in;
  args_.push_back(record.get());
  gathers_.push_back(std::move(record));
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

void CPUKernel::runMap() {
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
  prepareRun(dims);
  for (unsigned i = 0; i < dims; ++i) {
    const int delta = dmax[i] - dmin[i];
    VXR_PRECONDITION(delta >= 0);
    if (delta == 0) {
      cleanUp();
      return;
    }
    extents_[i] = static_cast<unsigned>(delta);
  }
  checkArguments();
  end_ = extents_;
  current_cpu_kernel = this;
  callFunction();
  cleanUp();
}

void CPUKernel::runReduce() {
  VXR_PRECONDITION(output_args.size() == 1 || (output_args.size() == 0 && reduce_is_scalar));
  VXR_PRECONDITION(input_args.size() == 1);
  VXR_CHECK(input_args.size() == 1, "reduction without exactly one input");
  VXR_CHECK(output_args.size() == 1 || (output_args.empty() && reduce_is_scalar),
            "reduction without exactly one target");
  CPUStream* instream = static_cast<CPUStream*>(input_args[0]);
  const unsigned dims = instream->getDimension();
  const int* inMin = instream->getDomainMin();
  const int* inMax = instream->getDomainMax();
  for (unsigned i = 0; i < dims; ++i) VXR_PRECONDITION(inMax[i] >= inMin[i]);

  reducing_ = true;
  prepareRun(dims);
  for (unsigned i = 0; i < dims; ++i) extents_[i] = static_cast<unsigned>(inMax[i] - inMin[i]);
  current_cpu_kernel = this;
  const unsigned elementSize = instream->getElementSize();

  if (reduce_is_scalar) {
    checkArguments();
    checkInputNotEmpty();
    accumulator_ = reduceTarget_;
    end_ = extents_;
    std::memcpy(accumulator_, instream->scaledAddress(position_.data(), extents_.data(), dims),
                elementSize);
    if (advancePosition()) callFunction();
    cleanUp();
    return;
  }

  CPUStream* rstream = static_cast<CPUStream*>(output_args[0]);
  VXR_PRECONDITION(rstream->getElementSize() == instream->getElementSize());
  VXR_CHECK(rstream->getElementSize() == elementSize,
            "reduction target's element size differs from the input's");
  if (rstream->getDimension() != dims) {
    std::fprintf(stderr,
                 "Reductions of streams with different dimensionality not implemented yet, "
                 "sorry.\n");
    exitProcess(1);
  }
  // The target's domain bounds, compared unsigned.
  std::vector<unsigned> dmin(rstream->getDomainMin(), rstream->getDomainMin() + dims);
  std::vector<unsigned> dmax(rstream->getDomainMax(), rstream->getDomainMax() + dims);
  std::vector<unsigned> r(dims);
  for (unsigned i = 0; i < dims; ++i) {
    VXR_PRECONDITION(dmax[i] > dmin[i]);
    VXR_CHECK(dmax[i] > dmin[i], "reduction target with an empty domain");
    r[i] = dmax[i] - dmin[i];
  }
  checkArguments();
  checkInputNotEmpty();
  // Target positions run with dimension 0 fastest.
  std::vector<unsigned> t(dims, 0);
  for (;;) {
    accumulator_ = rstream->scaledAddress(t.data(), r.data(), dims);
    for (unsigned i = 0; i < dims; ++i) {
      if (extents_[i] % r[i] != 0) {
        std::fprintf(stderr,
                     "CPU: Error reduction stream not a multiple size of input stream.\n");
        exitProcess(1);
      }
      const unsigned b = extents_[i] / r[i];
      position_[i] = start_[i] = b * t[i];
      end_[i] = b * (t[i] + 1);
    }
    std::memcpy(accumulator_, instream->scaledAddress(position_.data(), extents_.data(), dims),
                elementSize);
    if (advancePosition()) callFunction();
    unsigned i = 0;
    while (i < dims && ++t[i] == r[i]) t[i++] = 0;
    if (i == dims) break;
  }
  cleanUp();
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
  // Gather records first: a record over a shadow ends its access on it.
  for (auto& record : gathers_) destroyGatherRecord(record.get());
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
