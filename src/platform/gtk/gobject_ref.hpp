// A small owner of one GObject reference: it drops the reference when it goes, and moves but
// never copies, so every reference the shell takes has exactly one place that releases it.
#pragma once

#include <glib-object.h>

#include <utility>

namespace tessaline::platform {

template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller already holds (a `_new` result, a transfer-full return).
  explicit GObjectRef(T* owned) noexcept : object_(owned) {}
  // Takes a reference of its own on an object someone else holds.
  static GObjectRef ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectRef(borrowed);
  }

  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() { reset(); }

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  void reset(T* owned = nullptr) noexcept {
    if (T* old = std::exchange(object_, owned)) g_object_unref(old);
  }

 private:
  T* object_ = nullptr;
};

}  // namespace tessaline::platform
