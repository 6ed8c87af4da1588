// Ownership of one reference to a COM-style interface (anything with AddRef
// and Release): Direct3D 9's, on Windows and in the Linux stand-in alike.
// Our own header, the same in both builds (nothing under platform/windows/
// replaces it), for the Direct3D 9 back end and for the benchmark's listing
// of the adapters.
#ifndef KESTREL_PLATFORM_WIN32_COMPTR_H
#define KESTREL_PLATFORM_WIN32_COMPTR_H

#include <utility>

namespace kestrel_platform {

// Holds one reference to an interface, or nothing, and releases it when
// destroyed, reset or assigned over. Moving hands the reference on; copying
// is not allowed, so every reference has exactly one holder.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns (no AddRef).
  explicit ComPtr(T* object) : object_(object) {}
  // A new reference to an interface someone else holds (AddRef); null
  // gives an empty holder.
  static ComPtr share(T* object) {
    if (object != nullptr) object->AddRef();
    return ComPtr(object);
  }
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Releases the reference held, if any, and holds `object` instead.
  void reset(T* object = nullptr) {
    T* old = std::exchange(object_, object);
    if (old != nullptr) old->Release();
  }
  // Empties the holder and returns where a creating call stores the new
  // reference. A call that fails without storing one leaves it empty.
  T** put() {
    reset();
    return &object_;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_WIN32_COMPTR_H
