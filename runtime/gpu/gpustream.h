// Streams of the GPU back ends: one float texture per field, laid out
// directly (rank 1 and 2 within the context's extent limit) or with address
// translation (row-major across the rows of a texture of searched shape).
#ifndef VIREO_RUNTIME_GPU_GPUSTREAM_H
#define VIREO_RUNTIME_GPU_GPUSTREAM_H

#include <memory>
#include <vector>

#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/gpuplan_map.h"
#include "vireo/vxr.h"

namespace vireo {

class GPURuntime;

struct GPUStreamField {
  int elementType;          // 1 to 4: float ... float4
  unsigned componentCount;  // equal to elementType
  TextureHandle texture;    // owned
};

// The textures and everything that follows from the stream's shape, shared
// by every view of the stream. Reference counted: each view holds one
// reference; the last release destroys the textures and the host copy.
class GPUStreamStorage {
 public:
  explicit GPUStreamStorage(GPURuntime* runtime);
  // The count must be zero: destroying referenced data is fatal ("Deleting
  // referenced stream data").
  ~GPUStreamStorage();
  GPUStreamStorage(const GPUStreamStorage&) = delete;
  GPUStreamStorage& operator=(const GPUStreamStorage&) = delete;

  void addRef() { ++referenceCount_; }
  void release();

  // Chooses the layout and makes one texture per field. On failure writes
  // the reason on standard error and returns false (the textures made so far
  // are released with the storage).
  bool initialize(unsigned fieldCount, const int* fieldTypes, unsigned rank,
                  const unsigned* extents);

  // The host copy of the whole stream, allocated once; with AccessRead it is
  // first filled from the textures (every time).
  void* getHostBuffer(unsigned flags);
  // With AccessWrite, writes the whole host copy back into the textures.
  void flushHostBuffer(unsigned flags);
  // Moves the elements of [domainMin, domainMax) between packed host memory
  // and the field textures. A domain outside the stream's extents is fatal.
  void writeDomain(const void* src, const int* domainMin, const int* domainMax);
  void readDomain(void* dst, const int* domainMin, const int* domainMax);

  GPUContext* getContext() const { return context_; }
  unsigned getRank() const { return rank_; }
  unsigned getElementCount() const { return elementCount_; }
  const unsigned* getExtents() const { return extents_.data(); }
  const unsigned* getReversedExtents() const { return reversedExtents_.data(); }
  const std::vector<GPUStreamField>& getFields() const { return fields_; }
  unsigned getElementSize() const { return elementSize_; }
  float4 getShapeConstant() const { return shapeConstant_; }
  unsigned getTextureWidth() const { return textureWidth_; }
  unsigned getTextureHeight() const { return textureHeight_; }
  bool usesAddressTranslation() const { return addressTranslated_; }
  int getReferenceCount() const { return referenceCount_; }

 private:
  void transferDomain(char* host, const int* domainMin, const int* domainMax, bool write);
  // The texture size: searched for a translated layout, the extents
  // otherwise. False after the message when no texture holds the stream.
  bool chooseTextureShape();
  // One texture per field and the shape constant. False after the message
  // on a bad field type or a texture the context cannot make.
  bool makeFields(unsigned fieldCount, const int* fieldTypes);

  GPURuntime* runtime_;
  GPUContext* context_;
  unsigned rank_ = 0;
  unsigned elementCount_ = 0;
  std::vector<unsigned> extents_;
  std::vector<unsigned> reversedExtents_;
  std::vector<GPUStreamField> fields_;
  unsigned elementSize_ = 0;
  float4 shapeConstant_;
  unsigned textureWidth_ = 0;
  unsigned textureHeight_ = 0;
  int referenceCount_ = 1;
  std::unique_ptr<char[]> hostCopy_;
  bool addressTranslated_ = false;
};

// The texture shape for `elementCount` elements stored with address
// translation: widths 2, 4, 8, ... while the context accepts them, each with
// the smallest power-of-two height that holds the elements; the most nearly
// square accepted shape wins, the narrower one on a tie. False when no
// width and height are accepted.
bool findTextureShape(GPUContext* context, unsigned elementCount, unsigned* width,
                      unsigned* height);

// A view of one GPUStreamStorage over a domain.
class GPUStream : public Stream {
 public:
  // A new stream over the whole of new storage, or null after writing the
  // reason on standard error.
  static GPUStream* create(GPURuntime* runtime, unsigned fieldCount, const int* fieldTypes,
                           unsigned rank, const unsigned* extents);
  // A view over [domainMin, domainMax) of `data` (four entries each,
  // slowest first); takes a reference to the data.
  GPUStream(GPUStreamStorage* data, const int* domainMin, const int* domainMax);
  ~GPUStream() override;

  void* beginHostAccess(unsigned flags) override;
  void endHostAccess(unsigned flags) override;
  const unsigned* getFullExtents() const override { return data_->getExtents(); }
  unsigned getDimension() const override { return data_->getRank(); }
  const int* getDomainMin() const override { return domainMin_; }
  const int* getDomainMax() const override { return domainMax_; }
  unsigned getFieldCount() const override;
  int getFieldType(unsigned i) const override;
  unsigned getElementCount() const override { return data_->getElementCount(); }
  void* getFieldRenderData(unsigned i) override;
  void synchronizeFields() override;
  void writeFromHost(const void* src) override;
  void readToHost(void* dst) override;
  // Views over [start, end) of this view, corners x-first; the form must
  // match the stream's rank ("Expected stream with rank of N" otherwise).
  Stream* domain(const int4& start, const int4& end) override;
  Stream* domain(const int3& start, const int3& end) override;
  Stream* domain(const int2& start, const int2& end) override;
  Stream* domain(int start, int end) override;

  // What GPU kernels need to address the stream.
  TextureHandle getFieldTexture(unsigned i) const;
  unsigned getTextureWidth() const { return data_->getTextureWidth(); }
  unsigned getTextureHeight() const { return data_->getTextureHeight(); }
  const unsigned* getReversedExtents() const { return data_->getReversedExtents(); }
  bool usesAddressTranslation() const { return data_->usesAddressTranslation(); }
  float4 getShapeConstant() const { return data_->getShapeConstant(); }
  // (1, e[r-1], e[r-1] e[r-2], ...) fastest first, 0 beyond the rank.
  float4 getLinearStrides() const;
  // (1 / width, 1 / height, width, height) of the textures.
  float4 getTextureSizeConstant() const;
  // The domain minimum, fastest first, 0 beyond the rank.
  float4 getDomainOrigin() const;
  float4 getGatherConstant() const;
  // Whether the view lies inside the stream's data, as a kernel argument must:
  // every domain range within the extents, its minimum below the extent.
  bool isAddressable() const;
  // The region a map over this view draws: the whole texture with address
  // translation, the view's domain otherwise (drawnDomain).
  void getOutputRegion(GPURegion* region) const;
  // The view as the kernel's planners see it: extents, domain and layout.
  PlanStream getPlanShape() const;
  // Coordinates reading this view while outWidth x outHeight is drawn.
  void getInterpolant(unsigned outWidth, unsigned outHeight, GPUInterpolant* out) const;

  GPUStreamStorage* getData() const { return data_; }

 private:
  Stream* makeView(const int* startXFirst, const int* endXFirst, unsigned n);

  GPUStreamStorage* data_;
  int domainMin_[4];
  int domainMax_[4];
};

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_GPUSTREAM_H
