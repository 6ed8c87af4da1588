// Inputs that interpolated coordinates cannot read exactly (planMap says
// which): a map reads each from a copy resampled on the host to the output
// view's size.
#include <cstddef>
#include <cstring>
#include <vector>

#include "runtime/gpu/gpukernel.h"
#include "runtime/gpu/gpustream.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "gpukernel";

// A new stream of the planned extents (the output view's) whose element i
// is the element of `in` that a map reads for output element i:
// floor(i * span / count) past the view's minimum on each axis, as the CPU
// back end reads it.
GPUStream* resampledCopy(GPURuntime* runtime, GPUStream* in, const MapResample& plan) {
  const unsigned rank = in->getDimension();
  const unsigned* counts = plan.extents;
  unsigned spans[2] = {1, 1};
  for (unsigned d = 0; d < rank; ++d)
    spans[d] = static_cast<unsigned>(in->getDomainMax()[d] - in->getDomainMin()[d]);
  std::vector<int> types(in->getFieldCount());
  for (unsigned f = 0; f < types.size(); ++f) types[f] = in->getFieldType(f);
  GPUStream* copy = GPUStream::create(runtime, static_cast<unsigned>(types.size()),
                                      types.data(), rank, counts);
  if (copy == nullptr)
    VXR_FATAL("Unable to create a resampled copy of a kernel input");

  // Rank 1 is one row; rank 2 has rows slowest.
  const bool oneRow = rank == 1;
  const unsigned rows = oneRow ? 1 : counts[0];
  const unsigned columns = oneRow ? counts[0] : counts[1];
  const unsigned rowSpan = oneRow ? 1 : spans[0];
  const unsigned columnSpan = oneRow ? spans[0] : spans[1];
  const std::size_t firstRow = oneRow ? 0 : static_cast<std::size_t>(in->getDomainMin()[0]);
  const std::size_t firstColumn = static_cast<std::size_t>(in->getDomainMin()[oneRow ? 0 : 1]);
  const std::size_t fullWidth = in->getFullExtents()[oneRow ? 0 : 1];
  const std::size_t elementSize = in->getElementSize();

  std::vector<unsigned char> block(static_cast<std::size_t>(rows) * columns * elementSize);
  const auto* source = static_cast<const unsigned char*>(in->beginHostAccess(AccessRead));
  unsigned char* target = block.data();
  for (unsigned y = 0; y < rows; ++y) {
    const std::size_t sy = firstRow + static_cast<unsigned long long>(y) * rowSpan / rows;
    for (unsigned x = 0; x < columns; ++x, target += elementSize) {
      const std::size_t sx = firstColumn + static_cast<unsigned long long>(x) * columnSpan / columns;
      std::memcpy(target, source + (sy * fullWidth + sx) * elementSize, elementSize);
    }
  }
  in->endHostAccess(AccessRead);
  copy->writeFromHost(block.data());
  return copy;
}

}  // namespace

void GPUKernel::resampleInputs(const MapPlan& plan) {
  args_.sampledInputs.assign(args_.inputStreams.begin(), args_.inputStreams.end());
  for (const MapResample& copy : plan.resampled) {
    args_.sampledInputs[copy.input] =
        resampledCopy(runtime_, args_.inputStreams[copy.input], copy);
  }
}

void GPUKernel::releaseResampledInputs() {
  for (std::size_t i = 0; i < args_.sampledInputs.size(); ++i) {
    if (args_.sampledInputs[i] != args_.inputStreams[i]) args_.sampledInputs[i]->release();
  }
  args_.sampledInputs.clear();
}

}  // namespace vireo
