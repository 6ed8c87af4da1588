/*
 * Stores a stream's elements in textures, one per field and all of the same size, and moves them
 * to and from host memory. The storage object decides at creation whether elements lie in the
 * texture as their indices say or need address translation. Streams and the views made from them
 * share one storage object by reference count and differ only in the domain they cover. Views are
 * created unchecked, so host transfers test the domain when they run, and isAddressable tells
 * whether a view lies inside its stream. Corners and extents are held slowest dimension first,
 * while the float4 constants and the view arguments are x first.
 */
#include "runtime/gpu/gpustream.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "runtime/check.h"
#include "runtime/gpu/gpuruntime.h"
#include "runtime/log.h"

namespace vireo {
namespace {
constexpr char kSourceUnit[] = "gpustream";

// Element counts travel as unsigned 32-bit values through the context and
// the host copy's size is derived from them, so a stream must hold fewer.
constexpr std::uint64_t kElementCountLimit = UINT32_MAX;

// Corner arithmetic of views wraps instead of overflowing: views are made
// unchecked, and a wrapped corner is refused by the transfer checks.
int addCorner(int base, int offset) {
  return static_cast<int>(static_cast<unsigned>(base) + static_cast<unsigned>(offset));
}
}  // namespace

// -- GPUStreamStorage -------------------------------------------------------

GPUStreamStorage::GPUStreamStorage(GPURuntime* runtime)
    : runtime_(runtime), context_(runtime->getContext()) {}

// Deletion is meant to come through release, when the count reaches 0. After a failed initialize,
// fields_ holds just the textures made before the failure, and those are destroyed here.
GPUStreamStorage::~GPUStreamStorage() {
  if (referenceCount_ != 0) VXR_FATAL("Deleting referenced stream data");
  for (const GPUStreamField& field : fields_) context_->destroyTexture(field.texture);
}

// The object may be gone when this returns, so a caller must not touch it afterwards without
// holding another reference.
void GPUStreamStorage::release() {
  if (--referenceCount_ == 0) delete this;
}

// The steps build on each other: the layout decision and the element count feed the texture shape,
// and the shape sizes the field textures. On false the object is only partly set up and fit only
// to be released.
bool GPUStreamStorage::initialize(unsigned fieldCount, const int* fieldTypes, unsigned rank,
                                  const unsigned* extents) {
  if (rank == 0 || rank > 4) {
    writeGPUMessage("Unable to create stream with %u dimensions.\n"
                    "Dimensions must be between 1 and 4.\n", rank);
    return false;
  }
  rank_ = rank;

  // Rank 3 and 4 have no direct texture layout.
  if (rank > 2) {
    addressTranslated_ = true;
    LogEntry entry(1);
    if (entry) {
      entry.stream() << "GPU - " << "Performance Warning: stream with rank " << rank
                     << " requires address translation." << "\n";
    }
  }

  // The count is kept exactly up to the limit (and saturated beyond it), so
  // an extent of 0 anywhere still gives 0.
  std::uint64_t count = 1;
  for (unsigned i = 0; i < rank; ++i) {
    const unsigned e = extents[i];
    // One extent the context refuses switches the whole stream to translation. Later extents are
    // then not asked about, so the warning appears once at most.
    if (!addressTranslated_ && !context_->acceptsTextureExtent(e)) {
      LogEntry entry(1);
      if (entry) {
        entry.stream() << "GPU - " << "Performance Warning: stream with extent " << e
                       << " in dimension " << i << " requires address translation." << "\n";
      }
      addressTranslated_ = true;
    }
    extents_.push_back(e);
    count *= e;
    // Clamping to 2^32 keeps the next product below 2^64, as an extent is below 2^32. So 65535 x
    // 65537 elements, exactly 2^32 - 1, are accepted, and 65536 x 65536 are refused.
    if (count > kElementCountLimit + 1) count = kElementCountLimit + 1;
  }
  // A wrapped count would size the textures and the host copy for fewer
  // elements than the extents address.
  if (count > kElementCountLimit) {
    writeGPUMessage("Unable to create stream with more than %u elements.\n",
                    static_cast<unsigned>(kElementCountLimit));
    return false;
  }
  elementCount_ = static_cast<unsigned>(count);
  // The fastest-varying dimension comes first here, the order getLinearStrides walks.
  reversedExtents_.assign(extents_.rbegin(), extents_.rend());
  return chooseTextureShape() && makeFields(fieldCount, fieldTypes);
}

bool GPUStreamStorage::chooseTextureShape() {
  if (addressTranslated_) {
    if (!findTextureShape(context_, elementCount_, &textureWidth_, &textureHeight_)) {
      writeGPUMessage("Couldn't find valid texture shape to hold stream with %u "
                      "elements total.", elementCount_);
      return false;
    }
  } else if (rank_ == 1) {
    textureWidth_ = extents_[0];
    textureHeight_ = 1;
  } else {
    // Extents are slowest first, so the last one runs along a texture row: extents {300, 500} give
    // a texture 500 wide and 300 high.
    textureWidth_ = extents_[1];
    textureHeight_ = extents_[0];
  }
  // A directly stored stream with an extent of 0 still gets textures of at least one texel per
  // side, while elementCount_ stays 0. getTextureSizeConstant relies on this when it divides by
  // both sizes.
  if (textureWidth_ == 0) textureWidth_ = 1;
  if (textureHeight_ == 0) textureHeight_ = 1;
  return true;
}

bool GPUStreamStorage::makeFields(unsigned fieldCount, const int* fieldTypes) {
  // Field 0's texture gives the shape constant, and every transfer and pass
  // works per field: a stream without fields has nothing to work with.
  if (fieldCount == 0) {
    writeGPUMessage("Unable to create stream with no fields.\n");
    return false;
  }
  elementSize_ = 0;
  for (unsigned i = 0; i < fieldCount; ++i) {
    const int type = fieldTypes[i];
    // This check has to precede the cast below, which uses the type's value as the component count
    // and derives the texture format from it.
    if (type < ElemFloat || type > ElemFloat4) {
      writeGPUMessage("Invalid element type for stream.\n"
                      "Only float, float2, float3 and float4 elements are supported.\n");
      return false;
    }
    const unsigned components = static_cast<unsigned>(type);
    // Four bytes per component, summed over the fields: a float2 and a float field give 12. The
    // sum is the distance between consecutive elements in host memory, and is complete only after
    // the loop.
    elementSize_ += 4 * components;
    const TextureHandle texture = context_->makeTexture(
        textureWidth_, textureHeight_, static_cast<TextureFormat>(components - 1));
    if (texture == nullptr) {
      writeGPUMessage("Texture allocation failed during stream initialization.");
      return false;
    }
    // Recorded as soon as it is made, so that the destructor finds it if a later field fails.
    fields_.push_back(GPUStreamField{type, components, texture});
  }

  shapeConstant_ = context_->getTextureShapeConstant(fields_[0].texture);
  return true;
}

// The host copy is allocated on first use and kept as long as the storage. Without AccessRead it
// is returned as it stands: uninitialized at first, later with whatever the previous access left
// in it.
void* GPUStreamStorage::getHostBuffer(unsigned flags) {
  if (!hostCopy_) {
    hostCopy_.reset(
        new (std::nothrow) char[static_cast<std::size_t>(elementSize_) * elementCount_]);
    if (!hostCopy_) VXR_FATAL("Unable to allocate the stream's host copy");
  }
  if (flags & AccessRead) {
    // The domain is the whole stream even when the access came through a view. Dimensions beyond
    // the rank keep the range [0, 1).
    const int zero[4] = {0, 0, 0, 0};
    int whole[4] = {1, 1, 1, 1};
    for (unsigned i = 0; i < rank_; ++i) whole[i] = static_cast<int>(extents_[i]);
    readDomain(hostCopy_.get(), zero, whole);
  }
  return hostCopy_.get();
}

void GPUStreamStorage::flushHostBuffer(unsigned flags) {
  // Without a host copy there is nothing the caller could have written.
  if (!(flags & AccessWrite) || !hostCopy_) return;
  // Everything is written back, not just what the caller changed. Elements the caller left alone
  // are uploaded with the values in the host copy, so a partial update needs the copy to have been
  // read first.
  const int zero[4] = {0, 0, 0, 0};
  int whole[4] = {1, 1, 1, 1};
  for (unsigned i = 0; i < rank_; ++i) whole[i] = static_cast<int>(extents_[i]);
  writeDomain(hostCopy_.get(), zero, whole);
}

void GPUStreamStorage::writeDomain(const void* src, const int* domainMin,
                                   const int* domainMax) {
  // The cast only lets both directions share one function; with write set, the host memory is
  // passed on as const.
  transferDomain(static_cast<char*>(const_cast<void*>(src)), domainMin, domainMax, true);
}

void GPUStreamStorage::readDomain(void* dst, const int* domainMin, const int* domainMax) {
  transferDomain(static_cast<char*>(dst), domainMin, domainMax, false);
}

void GPUStreamStorage::transferDomain(char* host, const int* domainMin, const int* domainMax,
                                      bool write) {
  // Views are made without checks; the contexts copy whatever domain they
  // are given, so a domain outside the data must stop here.
  unsigned count = 1;
  for (unsigned i = 0; i < rank_; ++i) {
    // An empty range passes, such as [8, 8) in an extent of 8, and makes the count 0. The first
    // two tests ensure that the maximum is not negative before it is compared as unsigned.
    if (domainMin[i] < 0 || domainMin[i] > domainMax[i] ||
        static_cast<unsigned>(domainMax[i]) > extents_[i]) {
      VXR_FATAL("Stream domain lies outside the stream's extents");
    }
    // Each factor is at most its extent, so the product stays within the limit checked at
    // creation. If some extent is 0 the result is 0, even where an earlier partial product
    // wrapped.
    count *= static_cast<unsigned>(domainMax[i] - domainMin[i]);
  }
  for (const GPUStreamField& field : fields_) {
    if (write) {
      context_->writeTexels(field.texture, reinterpret_cast<const float*>(host), elementSize_,
                            count, rank_, domainMin, domainMax, extents_.data(),
                            addressTranslated_);
    } else {
      context_->readTexels(field.texture, reinterpret_cast<float*>(host), elementSize_, count,
                           rank_, domainMin, domainMax, extents_.data(), addressTranslated_);
    }
    // Host elements are interleaved by field. With a float2 and a float field, field 0 starts at
    // byte 0 and field 1 at byte 8, and both advance by 12 bytes per element.
    host += 4 * field.componentCount;
  }
}

// -- Texture shape ----------------------------------------------------------

bool findTextureShape(GPUContext* context, unsigned elementCount, unsigned* width,
                      unsigned* height) {
  // Tries power-of-two widths, each with the smallest power-of-two height that holds the elements,
  // and keeps the shape closest to square. For 1000 elements, width 16 needs height 64, width 32
  // needs 32 and width 64 needs 16, so 32 x 32 wins. If nothing fits, the outputs are left unset.
  bool found = false;
  float bestScore = 0;
  // Widths stop at 2^31, the last power of two an unsigned holds, even for a
  // context that accepts every extent.
  for (unsigned w = 2; w != 0 && context->acceptsTextureExtent(w); w <<= 1) {
    // Rounded up without wrapping: h0 is at most 2^31 since w >= 2.
    const std::uint64_t h0 = (static_cast<std::uint64_t>(elementCount) + w - 1) / w;
    unsigned h = 1;
    while (h < h0) h <<= 1;
    // Too tall at this width, but a wider texture needs less height, so the search goes on.
    if (!context->acceptsTextureExtent(h)) continue;
    // |ln(w / h)|, taken as ln(larger / smaller) so that a shape and its
    // transpose score exactly alike.
    const float score = w >= h ? std::log(static_cast<float>(w) / static_cast<float>(h))
                               : std::log(static_cast<float>(h) / static_cast<float>(w));
    // Strictly less, so of two equal scores the narrower shape stays: 2048 elements give 32 x 64,
    // not 64 x 32.
    if (!found || score < bestScore) {
      found = true;
      bestScore = score;
      *width = w;
      *height = h;
    }
  }
  return found;
}

// -- GPUStream --------------------------------------------------------------

GPUStream* GPUStream::create(GPURuntime* runtime, unsigned fieldCount, const int* fieldTypes,
                             unsigned rank, const unsigned* extents) {
  // Returns null when the storage cannot be set up, after a message saying why. The storage begins
  // with one reference held by this function, given back at the end; the new stream takes its own
  // in its constructor, so the data survives that release.
  auto* data = new GPUStreamStorage(runtime);
  GPUStream* stream = nullptr;
  if (data->initialize(fieldCount, fieldTypes, rank, extents)) {
    int domainMin[4] = {0, 0, 0, 0};
    int domainMax[4] = {1, 1, 1, 1};
    // The first stream covers its whole storage; dimensions beyond the rank stay [0, 1).
    for (unsigned i = 0; i < rank; ++i) domainMax[i] = static_cast<int>(extents[i]);
    stream = new GPUStream(data, domainMin, domainMax);
  }
  // On failure this destroys the data with every texture made so far.
  data->release();
  return stream;
}

GPUStream::GPUStream(GPUStreamStorage* data, const int* domainMin, const int* domainMax)
    : data_(data) {
  for (int i = 0; i < 4; ++i) {
    domainMin_[i] = domainMin[i];
    domainMax_[i] = domainMax[i];
  }
  // Each stream or view holds its own reference, so a view stays usable after the stream it was
  // made from is destroyed.
  data_->addRef();
}

GPUStream::~GPUStream() { data_->release(); }

// The pointer is to the host copy of the whole stream, also for a view; the view's corner is not
// added.
void* GPUStream::beginHostAccess(unsigned flags) { return data_->getHostBuffer(flags); }

void GPUStream::endHostAccess(unsigned flags) { data_->flushHostBuffer(flags); }

unsigned GPUStream::getFieldCount() const {
  return static_cast<unsigned>(data_->getFields().size());
}

int GPUStream::getFieldType(unsigned i) const { return data_->getFields()[i].elementType; }

void* GPUStream::getFieldRenderData(unsigned i) {
  return data_->getContext()->nativeTextureObject(getFieldTexture(i));
}

void GPUStream::synchronizeFields() {
  for (const GPUStreamField& field : data_->getFields())
    data_->getContext()->refreshTexture(field.texture);
}

// Unlike host access, this and readToHost transfer only the view's own domain, straight between
// the caller's memory and the textures.
void GPUStream::writeFromHost(const void* src) { data_->writeDomain(src, domainMin_, domainMax_); }

void GPUStream::readToHost(void* dst) { data_->readDomain(dst, domainMin_, domainMax_); }

// Offsets are relative to this view's corner, so views nest. From a view with minimum {10, 20},
// start (3, 1) and end (7, 5), given x first, yield minimum {11, 23} and maximum {15, 27}. The
// result is not held to this view's end, and n must equal the rank.
Stream* GPUStream::makeView(const int* startXFirst, const int* endXFirst, unsigned n) {
  int domainMin[4] = {0, 0, 0, 0};
  int domainMax[4] = {1, 1, 1, 1};
  for (unsigned i = 0; i < n; ++i) {
    domainMin[i] = addCorner(domainMin_[i], startXFirst[n - 1 - i]);
    domainMax[i] = addCorner(domainMin_[i], endXFirst[n - 1 - i]);
  }
  return new GPUStream(data_, domainMin, domainMax);
}

// The rank test in each overload matters because makeView reverses exactly n coordinates; with
// another n they would land on the wrong dimensions.
Stream* GPUStream::domain(const int4& start, const int4& end) {
  if (getDimension() != 4) VXR_FATAL("Expected stream with rank of 4");
  const int s[] = {start.x, start.y, start.z, start.w};
  const int e[] = {end.x, end.y, end.z, end.w};
  return makeView(s, e, 4);
}

Stream* GPUStream::domain(const int3& start, const int3& end) {
  if (getDimension() != 3) VXR_FATAL("Expected stream with rank of 3");
  const int s[] = {start.x, start.y, start.z};
  const int e[] = {end.x, end.y, end.z};
  return makeView(s, e, 3);
}

Stream* GPUStream::domain(const int2& start, const int2& end) {
  if (getDimension() != 2) VXR_FATAL("Expected stream with rank of 2");
  const int s[] = {start.x, start.y};
  const int e[] = {end.x, end.y};
  return makeView(s, e, 2);
}

Stream* GPUStream::domain(int start, int end) {
  if (getDimension() != 1) VXR_FATAL("Expected stream with rank of 1");
  return makeView(&start, &end, 1);
}

TextureHandle GPUStream::getFieldTexture(unsigned i) const {
  return data_->getFields()[i].texture;
}

float4 GPUStream::getLinearStrides() const {
  // Accumulated in double: the product of a prefix may exceed 32 bits when a
  // later extent is 0.
  float strides[4] = {0, 0, 0, 0};
  double stride = 1;
  // Extents {4, 5, 6} are read as 6, 5, 4 and give strides 1, 6, 30 and an unused 0. Multiplying
  // an x-first position by them, component by component, and adding up gives its row-major element
  // index.
  const unsigned* reversed = data_->getReversedExtents();
  for (unsigned i = 0; i < getDimension(); ++i) {
    strides[i] = static_cast<float>(stride);
    stride *= reversed[i];
  }
  return float4(strides[0], strides[1], strides[2], strides[3]);
}

float4 GPUStream::getTextureSizeConstant() const {
  const float w = static_cast<float>(getTextureWidth());
  const float h = static_cast<float>(getTextureHeight());
  return float4(1.0f / w, 1.0f / h, w, h);
}

float4 GPUStream::getDomainOrigin() const {
  float origin[4] = {0, 0, 0, 0};
  const unsigned rank = getDimension();
  // Reversed so that x receives the fastest dimension's minimum; components beyond the rank stay
  // 0.
  for (unsigned i = 0; i < rank; ++i) origin[i] = static_cast<float>(domainMin_[rank - 1 - i]);
  return float4(origin[0], origin[1], origin[2], origin[3]);
}

bool GPUStream::isAddressable() const {
  const unsigned rank = getDimension();
  const unsigned* extents = data_->getExtents();
  for (unsigned i = 0; i < rank; ++i) {
    // Widened to long long so that negative corners and extents above the int range compare by
    // value.
    const long long lo = domainMin_[i];
    const long long hi = domainMax_[i];
    // Stricter than the transfer check: the minimum must itself be an element. In an extent of 8,
    // [7, 7) passes and [8, 8) does not, and a stream with an extent of 0 fails for every view.
    if (lo < 0 || lo > hi || hi > extents[i] || lo >= extents[i]) return false;
  }
  return true;
}

float4 GPUStream::getGatherConstant() const {
  return data_->getContext()->getGatherConstant(getDimension(), domainMin_, domainMax_,
                                                data_->getExtents());
}

void GPUStream::getOutputRegion(GPURegion* region) const {
  // The rank and corners come from drawnDomain rather than from the view directly. Field 0's
  // texture can stand for every field, since all have the same size.
  const PlanDomain drawn = drawnDomain(getPlanShape());
  data_->getContext()->domainOutputRegion(getFieldTexture(0), drawn.rank, drawn.domainMin,
                                          drawn.domainMax, region);
}

// Carries the whole stream's extents together with the view's corners, because the planner needs
// both to find a view's texels.
PlanStream GPUStream::getPlanShape() const {
  PlanStream p;
  p.rank = getDimension();
  for (unsigned i = 0; i < p.rank && i < 4; ++i) {
    p.extents[i] = getFullExtents()[i];
    p.domainMin[i] = domainMin_[i];
    p.domainMax[i] = domainMax_[i];
  }
  p.addressTranslated = usesAddressTranslation();
  p.textureWidth = getTextureWidth();
  p.textureHeight = getTextureHeight();
  return p;
}

void GPUStream::getInterpolant(unsigned outWidth, unsigned outHeight,
                               GPUInterpolant* out) const {
  // Here the view's own rank and corners are passed on, without going through drawnDomain as
  // getOutputRegion does.
  data_->getContext()->domainInterpolant(getFieldTexture(0), getDimension(), domainMin_,
                                         domainMax_, outWidth, outHeight, out);
}

}  // namespace vireo
