// Ownership of one reference to a COM-style interface of the Direct3D 9
// back end (anything with AddRef and Release).
#ifndef VIREO_RUNTIME_GPU_DX9_DX9COMPTR_H
#define VIREO_RUNTIME_GPU_DX9_DX9COMPTR_H

#include <utility>

namespace vireo {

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

}  // namespace vireo

#endif  // VIREO_RUNTIME_GPU_DX9_DX9COMPTR_H
