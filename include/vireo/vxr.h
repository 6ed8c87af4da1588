// Vireo: the stream runtime's public interface.
//
// Application code owns streams, iterators and kernels through the handles
// declared at the end of this header; every handle reaches the one runtime of
// the process through Runtime::instance, which picks the back end on its first
// call. Back ends implement the abstract classes below, slot by slot.
#ifndef VIREO_VXR_H
#define VIREO_VXR_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace vireo {

// ---------------------------------------------------------------------------
// Element and value types

// A field's type code is its number of 32-bit float components. Lists of field
// types handed to the runtime end with -1.
enum ElementType { ElemFloat = 1, ElemFloat2 = 2, ElemFloat3 = 3, ElemFloat4 = 4 };

// Host access flags for beginHostAccess / endHostAccess; 3 means both.
enum : unsigned { AccessRead = 1, AccessWrite = 2 };

struct float2 {
  float x = 0, y = 0;
  float2() = default;
  float2(float x_, float y_) : x(x_), y(y_) {}
};
struct float3 {
  float x = 0, y = 0, z = 0;
  float3() = default;
  float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};
struct float4 {
  float x = 0, y = 0, z = 0, w = 0;
  float4() = default;
  float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};
// Domain corners. Public corner arguments are written x-first (column, row,
// ...); streams store extents and domains slowest dimension first.
struct int2 {
  int x = 0, y = 0;
  int2() = default;
  int2(int x_, int y_) : x(x_), y(y_) {}
};
struct int3 {
  int x = 0, y = 0, z = 0;
  int3() = default;
  int3(int x_, int y_, int z_) : x(x_), y(y_), z(z_) {}
};
struct int4 {
  int x = 0, y = 0, z = 0, w = 0;
  int4() = default;
  int4(int x_, int y_, int z_, int w_) : x(x_), y(y_), z(z_), w(w_) {}
};

class Kernel;
class CPUKernel;
class Stream;
class Iter;

// ---------------------------------------------------------------------------
// Streams and iterators

// Common interface of streams and iterators. Objects are reference counted:
// the runtime hands them out with a count of 1 and the last release() destroys
// them. Extents and domains are listed slowest dimension first; a domain is
// [getDomainMin(), getDomainMax()). Host data is the whole data block: every
// element of the full extents in row-major order, the fields of one element
// one after another, no padding.
class StreamInterface {
 public:
  virtual ~StreamInterface();

  // Returns a host pointer to the whole data block. With AccessRead its
  // contents are current. Every call is paired with endHostAccess(flags).
  virtual void* beginHostAccess(unsigned flags) = 0;
  // Ends a host access; with AccessWrite the host contents become the
  // stream's contents.
  virtual void endHostAccess(unsigned flags) = 0;

  // Copies getElementSize() bytes of the element at `index` (relative to the
  // domain, slowest first) to dst. An index whose element lies outside the
  // stream's data is reported and ends the process.
  virtual void readElement(void* dst, const unsigned* index);
  // Address of the element at `index` (relative to the domain) inside `base`,
  // a block laid out like the whole data. Requires a dimension count above 0;
  // an element outside the stream's extents is reported and ends the process.
  virtual void* elementAddress(void* base, const unsigned* index) const;

  virtual const unsigned* getFullExtents() const = 0;
  virtual unsigned getDimension() const;
  virtual const int* getDomainMin() const;
  virtual const int* getDomainMax() const;
  virtual unsigned getFieldCount() const = 0;
  virtual int getFieldType(unsigned i) const = 0;
  // Number of elements of the full extents.
  virtual unsigned getElementCount() const;
  // The back end's object holding field i (a texture on the GPU); null here.
  virtual void* getFieldRenderData(unsigned i);
  // Brings the back end's copies of all fields up to date; nothing here.
  virtual void synchronizeFields();
  // CPU streams only: the element that output `position` of an output of
  // `outExtents` (outDims dimensions) maps onto in this stream.
  virtual void* scaledElementAddress(const unsigned* position,
                                     const unsigned* outExtents,
                                     unsigned outDims);
  // True only for streams whose data lives in the CPU back end's host memory.
  virtual bool isHostStream() const;

  void addRef() { ++refCount_; }
  // Drops one reference; the last one destroys the object.
  void release();
  unsigned getRefCount() const { return refCount_; }

  // Sum over the fields of 4 bytes per component. A field type outside 1..4
  // violates a precondition.
  unsigned getElementSize() const;

 protected:
  StreamInterface() = default;
  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;

 private:
  unsigned refCount_ = 1;
};

// A stream: read and written from the host, viewed through sub-domains.
class Stream : public StreamInterface {
 public:
  // Copies a packed host array of the domain's elements (row-major over the
  // domain, fields interleaved) into the domain.
  virtual void writeFromHost(const void* src) = 0;
  // The reverse copy: the domain's elements into a packed host array.
  virtual void readToHost(void* dst) = 0;
  // A new stream (count 1) on the sub-box [start, end) of the current domain,
  // corners x-first. Each form requires a stream of its dimension count.
  virtual Stream* domain(const int4& start, const int4& end);
  virtual Stream* domain(const int3& start, const int3& end);
  virtual Stream* domain(const int2& start, const int2& end);
  virtual Stream* domain(int start, int end);
};

// An iterator: a read-only stream of one field whose values run linearly
// over a range.
class Iter : public StreamInterface {
 public:
  explicit Iter(ElementType type) : type_(type) {}
  unsigned getFieldCount() const override { return 1; }
  // Requires i == 0.
  int getFieldType(unsigned i) const override;
  ElementType getType() const { return type_; }

 private:
  ElementType type_;
};

// ---------------------------------------------------------------------------
// Kernels

// A kernel's compiled forms: a flat array of pointers read in pairs (target
// name, compiled form), ended by a pair whose name is null. The "cpu" form is
// a CPUKernelFunction; every other target's form is a GPU kernel descriptor.
using KernelTargetTable = const void* const*;

// What a CPU kernel function receives for a gathered stream argument: a copy
// of the stream's shape and a host pointer to its whole data block.
struct GatherRecord {
  unsigned dims;
  unsigned elementSize;
  unsigned* extents;   // dims entries, slowest first
  int* domainMin;      // dims entries
  int* domainMax;      // dims entries
  void* data;          // beginHostAccess(AccessRead) of the stream
  bool hasAccess;      // the record holds that host access
  StreamInterface* stream;
};

// The CPU form of a kernel: called with the CPU back end's kernel object and
// the kernel's argument array (vireo/cpukernel.h declares the object
// and what each entry of the array designates).
using CPUKernelFunction = void (*)(CPUKernel* kernel, void** args);

// Runs a kernel: the caller adds the arguments in parameter order, then asks
// for a map or a reduction; the kernel forgets the arguments after each run.
class Kernel {
 public:
  virtual void addStreamArg(StreamInterface* s) = 0;
  virtual void addIterArg(Iter* i) = 0;
  // Constants are passed by pointer and must stay valid until the run ends.
  virtual void addConstantArg(const float4* v) = 0;
  virtual void addConstantArg(const float3* v) = 0;
  virtual void addConstantArg(const float2* v) = 0;
  virtual void addConstantArg(const float* v) = 0;
  // kind 0: target points at a StreamHandle whose stream receives the result.
  // kind 1..4: target is a host variable of that many floats.
  virtual void addReduceArg(void* target, int kind) = 0;
  virtual void addGatherArg(StreamInterface* s) = 0;
  virtual void addOutputArg(StreamInterface* s) = 0;
  // Runs over the output domain with the arguments added so far.
  virtual void runMap() = 0;
  // Folds the input into the reduction target.
  virtual void runReduce() = 0;
  // Deletes the kernel.
  virtual void destroy() = 0;
  // CPU kernels only: steps to the next element; false after the last one.
  virtual bool advancePosition();
  // CPU kernels only: address of argument s's element at the current position.
  virtual void* argElement(StreamInterface* s);
  virtual ~Kernel();
};

// ---------------------------------------------------------------------------
// The runtime

// The device a runtime runs on, as its back end describes it
// (Runtime::describeDevice). What a back end cannot tell stays empty (or
// false).
struct DeviceDescription {
  // The target its kernels take from a table with a form for every target
  // the back end knows: "cpu" on the CPU; on a GPU back end the target its
  // device ranks best ("arb", "fp40", "ps30", ...), empty when it runs none.
  std::string kernelTarget;
  // The driver a GPU back end draws with, as its graphics interface names
  // it: the renderer, the vendor and the driver's version. On OpenGL
  // GL_RENDERER, GL_VENDOR and GL_VERSION; on Direct3D 9 the adapter's
  // description, its PCI vendor id written 0xNNNN and its driver's file and
  // version (on Linux, where Direct3D 9 draws with OpenGL, the OpenGL
  // strings). Empty on the CPU.
  std::string renderer;
  std::string vendor;
  std::string driverVersion;
  // The renderer is a software one (llvmpipe, softpipe, swrast,
  // SwiftShader), which rounds every step of the arithmetic as the host
  // does. False on the CPU.
  bool software = false;
};

class Runtime {
 public:
  // A kernel object for this back end, made from the kernel's target table.
  virtual Kernel* newKernel(KernelTargetTable table) = 0;
  // A new stream, count 1, contents undefined.
  virtual Stream* newStream(unsigned fieldCount, const int* fieldTypes,
                            unsigned dims, const unsigned* extents) = 0;
  // A new iterator; ranges holds the minimum vector then the maximum vector,
  // `type` floats each.
  virtual Iter* newIter(int type, unsigned dims, const unsigned* extents,
                        const float* ranges) = 0;
  // Returns once every transfer, map and reduction issued before the call
  // has completed on the device. A back end whose calls return only after
  // their work is done returns at once; one whose driver queues work (draws
  // handed to a thread of the driver, or run ahead of the caller) waits
  // until the device has drained that queue. A device that cannot be waited
  // for (lost, or failing the wait) is reported and ends the process.
  virtual void finish() = 0;
  // Describes the device the runtime runs on. Creates no object and leaves
  // the device, and which of the back end's contexts is current, as they
  // were.
  virtual DeviceDescription describeDevice() = 0;
  virtual ~Runtime();

  // The runtime of the process. The first call chooses the back end from
  // `name`, or from VXR_RUNTIME when name is null, and creates it; later calls
  // return it and ignore their arguments. It is never destroyed.
  static Runtime* instance(const char* name = nullptr, void* initData = nullptr);
};

// Entry forms for programs that want to name the back end themselves; both
// only reach Runtime::instance.
Runtime* initializeRuntime(const char* name, void* initData);
Runtime* initializeRuntime(int ignored);

// Runtime::finish on the process's runtime; nothing when no runtime has been
// created yet (it never creates one).
void finish();

// ---------------------------------------------------------------------------
// Handles

class IterHandle;

// Owns one reference to a stream (or to nothing).
class StreamHandle {
 public:
  StreamHandle() = default;
  // Creates a stream of `dims` extents (slowest first) whose field types are
  // the -1-terminated typeList.
  StreamHandle(const unsigned* extents, unsigned dims, const int* typeList);
  // Creates a stream with the iterator's type, dimensions and extents and
  // copies the iterator's values into it.
  explicit StreamHandle(const IterHandle& iterator);
  StreamHandle(const StreamHandle& other);
  StreamHandle& operator=(const StreamHandle& other);
  ~StreamHandle();

  // Takes over the caller's reference to s (no addRef).
  static StreamHandle adopt(StreamInterface* s);

  StreamInterface* get() const { return stream_; }
  // The stream as a vireo::Stream; the handle must hold a stream, not an
  // iterator.
  Stream* stream() const;
  explicit operator bool() const { return stream_ != nullptr; }

  void writeFromHost(const void* src) const;
  void readToHost(void* dst) const;
  StreamHandle domain(int start, int end) const;
  StreamHandle domain(const int2& start, const int2& end) const;
  StreamHandle domain(const int3& start, const int3& end) const;
  StreamHandle domain(const int4& start, const int4& end) const;

 private:
  StreamInterface* stream_ = nullptr;
};

// Owns one reference to an iterator (or to nothing).
class IterHandle {
 public:
  IterHandle() = default;
  IterHandle(const IterHandle& other);
  IterHandle& operator=(const IterHandle& other);
  ~IterHandle();
  static IterHandle adopt(Iter* it);
  Iter* get() const { return iter_; }

 private:
  Iter* iter_ = nullptr;
};

// Owns a kernel object made from a target table; destroys it with the handle.
class KernelHandle {
 public:
  explicit KernelHandle(KernelTargetTable table);
  ~KernelHandle();
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;
  Kernel* get() const { return kernel_; }
  Kernel* operator->() const { return kernel_; }

 private:
  Kernel* kernel_ = nullptr;
};

namespace detail {
// Creates a stream from field types up to -1 and extents up to -1 (values
// after the terminator are ignored). A negative extent other than the
// terminator, or a missing terminator, is reported and ends the process.
void makeStream(StreamHandle& out, const int* typeList,
                std::initializer_list<int> extentsThenTerminator);
// Creates an iterator from extents up to -1 followed by exactly 2 x type
// range values (minimum vector, then maximum vector).
void makeIter(IterHandle& out, int type,
              std::initializer_list<double> extentsTerminatorRanges);
}  // namespace detail

// makeStream(out, typeList, extent..., -1): the variadic creation call.
template <typename... Extents>
void makeStream(StreamHandle& out, const int* typeList, Extents... extents) {
  detail::makeStream(out, typeList, {static_cast<int>(extents)...});
}

// makeIter(out, type, extent..., -1, min..., max...): the variadic iterator
// creation call; the extents are integers, the ranges 2 x type numbers.
template <typename... Values>
void makeIter(IterHandle& out, int type, Values... values) {
  detail::makeIter(out, type, {static_cast<double>(values)...});
}

// ---------------------------------------------------------------------------
// Stream utilities: work on any back end through host access.

// Writes every element of s's whole data block on standard output: values
// with "%3.2f" (|v| < 1e-6 as "0.00", non-finite and the runtime's two
// infinity stand-ins as "inf", NaN as "NaN"); a float stream's values are
// each followed by a space, vector elements are written as {x, y, ...}; a
// line ends after every row of the fastest extent.
void printStream(StreamInterface* s);

namespace detail {
void readElementAt(StreamInterface* s, void* dst, std::initializer_list<unsigned> index);
}  // namespace detail

// readElementAt(s, dst, i0, i1, ...): reads the element at getDimension()
// indices (slowest first, relative to the domain). A different number of
// indices, or an element outside the data, is reported and ends the process.
template <typename... Index>
void readElementAt(StreamInterface* s, void* dst, Index... index) {
  detail::readElementAt(s, dst, {static_cast<unsigned>(index)...});
}

// Combines two elements; may modify the element behind either argument.
using ElementFunction = void (*)(void* a, void* b);

// For every position p of index's domain, reads a source position from the
// index element (components x-first, rounded by adding 0.5 and truncating).
// updateSource false: fn(src element, dst element at p). updateSource true:
// dst element at p = src element, then fn on two copies of the src element
// decides the new src element. Positions outside src are reported and end
// the process.
void indexedCopy(StreamInterface* dst, StreamInterface* index, StreamInterface* src,
                 ElementFunction fn, bool updateSource);

// A cached stream of `dims` dimensions, every extent 1, one float field
// holding positive infinity. The handle belongs to the cache (emptied at
// exit).
StreamHandle* infinityStream(int dims);

}  // namespace vireo

#endif  // VIREO_VXR_H
