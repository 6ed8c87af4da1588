#include "runtime/gpu/gpuiterator.h"

#include <cstddef>
#include <cstdio>
#include <new>

#include "runtime/gpu/gpuruntime.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "gpuiterator";

bool isElementType(int code) { return code >= ElemFloat && code <= ElemFloat4; }

// a (1 - t) + b t with t = i / n rounded to single precision first and the
// sum rounded to single precision on return. Unlike the CPU back end's values there
// is no constant offset: the host copy matches what the rasteriser
// interpolates for a kernel.
float lerp(std::size_t i, unsigned n, float a, float b) {
  const float t = static_cast<float>(static_cast<double>(i) / n);
  return static_cast<float>((1.0 - t) * a + static_cast<double>(t) * b);
}

// (end - start) / n, the difference formed first, stored in single precision.
float step(float start, float end, unsigned n) {
  return static_cast<float>(static_cast<double>(end - start) / n);
}

float* component(float4* v, unsigned c) {
  float* components[] = {&v->x, &v->y, &v->z, &v->w};
  return components[c];
}

}  // namespace

// An invalid type code gives the base a placeholder type and a component
// count of 0, which setUp refuses before anything else reads the type.
GPUIterator::GPUIterator(GPUContext* context, int elementType)
    : Iter(isElementType(elementType) ? static_cast<ElementType>(elementType) : ElemFloat),
      componentCount_(isElementType(elementType) ? static_cast<unsigned>(elementType) : 0),
      context_(context) {}

GPUIterator::~GPUIterator() = default;

GPUIterator* GPUIterator::create(GPURuntime* runtime, int elementType, unsigned rank,
                                 const int* extents, const float* range) {
  GPUIterator* iterator = new GPUIterator(runtime->getContext(), elementType);
  if (!iterator->setUp(rank, extents, range)) {
    delete iterator;
    return nullptr;
  }
  return iterator;
}

bool GPUIterator::setUp(unsigned rank, const int* extents, const float* range) {
  // The rank is checked before any extent is read: the caller's array holds
  // exactly `rank` of them, and at most four fit the iterator.
  if (rank == 0 || rank > 4) {
    writeGPUMessage("Invalid dimension for iterator stream %u.\n"
                    "Dimension must be greater than 0 and less than 5.", rank);
    return false;
  }
  rank_ = rank;
  if (componentCount_ == 0) {
    writeGPUMessage("Unknown iterator element type.\n"
                    "Element type must be one of float, float2, float3, float4.");
    return false;
  }
  // Ranks 2 to 4 give component c the run along dimension rank - 1 - c, so
  // they need exactly one component per dimension.
  if (rank_ != 1 && rank_ != componentCount_) {
    writeGPUMessage("Cannot create a %uD iterator with float%u elements.\n", rank_,
                    componentCount_);
    return false;
  }

  elementCount_ = 1;
  for (unsigned i = 0; i < rank_; ++i) {
    const int e = extents[i];
    if (e < 1) {
      writeGPUMessage("Invalid iterator extent %d in dimension %u.\n"
                      "The extent must be greater than 0.", e, i);
      return false;
    }
    extents_[i] = static_cast<unsigned>(e);
    elementCount_ *= extents_[i];
    domainMin_[i] = 0;
    domainMax_[i] = e;
  }

  setRange(range);
  return true;
}

void GPUIterator::setRange(const float* range) {
  // The caller gives exactly the start and the end vector.
  for (unsigned i = 0; i < 2 * componentCount_; ++i) range_[i] = range[i];
  const float* start = range_;
  const float* end = range_ + componentCount_;

  if (rank_ == 1) {
    for (unsigned c = 0; c < componentCount_; ++c) {
      *component(&rangeStart4_, c) = start[c];
      *component(&rangeEnd4_, c) = end[c];
    }
    context_->getIteratorInterpolant1D(&rangeStart4_, &rangeEnd4_, extents_[0], &interpolant_);
  } else if (rank_ == 2) {
    rangeStart2_ = float2(start[0], start[1]);
    rangeEnd2_ = float2(end[0], end[1]);
    context_->getIteratorInterpolant2D(&rangeStart2_, &rangeEnd2_, extents_[1], extents_[0],
                                       &interpolant_);
  }

  for (unsigned c = 0; c < componentCount_; ++c) *component(&valueOrigin_, c) = start[c];
  if (rank_ == 1) {
    for (unsigned c = 0; c < componentCount_; ++c)
      *component(&linearValueStep_, c) = step(start[c], end[c], extents_[0]);
  } else {
    for (unsigned c = 0; c < componentCount_; ++c)
      *component(&indexValueStep_, c) =
          step(start[c], end[c], extents_[componentCount_ - 1 - c]);
  }
}

void* GPUIterator::beginHostAccess(unsigned flags) {
  if (flags & AccessWrite) {
    VXR_FATAL(
        "Attempted to write to an iterator.\nIterators are strictly read-only.");
  }
  if (hostCopy_) return hostCopy_.get();
  if (rank_ > 2) VXR_FATAL("Should be unreachable");

  const float* start = range_;
  const float* end = range_ + componentCount_;
  // Sized and indexed from the extents in std::size_t, so the copy holds
  // every value the loops write.
  std::size_t count = 1;
  for (unsigned i = 0; i < rank_; ++i) count *= extents_[i];
  hostCopy_.reset(new (std::nothrow) float[count * componentCount_]);
  if (!hostCopy_) VXR_FATAL("Unable to allocate the iterator's host copy");
  float* out = hostCopy_.get();
  if (rank_ == 1) {
    for (std::size_t i = 0; i < extents_[0]; ++i) {
      for (unsigned c = 0; c < componentCount_; ++c)
        out[i * componentCount_ + c] = lerp(i, extents_[0], start[c], end[c]);
    }
  } else {
    for (std::size_t y = 0; y < extents_[0]; ++y) {
      const float valueY = lerp(y, extents_[0], start[1], end[1]);
      for (std::size_t x = 0; x < extents_[1]; ++x) {
        float* element = out + (y * extents_[1] + x) * 2;
        element[0] = lerp(x, extents_[1], start[0], end[0]);
        element[1] = valueY;
      }
    }
  }
  return hostCopy_.get();
}

void GPUIterator::endHostAccess(unsigned) {}

void GPUIterator::getInterpolant(unsigned outWidth, unsigned outHeight,
                                 GPUInterpolant* out) const {
  // Either way the result is the interpolant for the iterator's own extents:
  // the stored one when the output has them, otherwise a fresh one from the
  // context.
  if (rank_ == 1) {
    if (outWidth == extents_[0]) {
      *out = interpolant_;
    } else {
      context_->getIteratorInterpolant1D(&rangeStart4_, &rangeEnd4_, extents_[0], out);
    }
  } else if (rank_ == 2) {
    if (outWidth == extents_[1] && outHeight == extents_[0]) {
      *out = interpolant_;
    } else {
      context_->getIteratorInterpolant2D(&rangeStart2_, &rangeEnd2_, extents_[1], extents_[0],
                                         out);
    }
  } else {
    // Ranks 3 and 4 are read through the value constants; they have no
    // interpolant, and the stored one is all zeros.
    *out = interpolant_;
  }
}

}  // namespace vireo
