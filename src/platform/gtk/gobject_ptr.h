#pragma once

// Ownership helpers for GLib and GObject handles, so that every reference
// and every g_malloc'd block has exactly one owner that releases it.
//
//   GRef<T>        holds one reference to a GObject (copy = another ref).
//   adoptGRef(p)   takes over a reference the caller already owns
//                  (the result of *_new() or of a "transfer full" getter).
//   retainGRef(p)  adds a reference of our own (a "transfer none" getter).
//   GUnique<T>     unique_ptr with the matching free function for T.
//   GOut<T>        an out-parameter (GError**, gchar**) that frees its value.

#include <glib-object.h>
#include <glib.h>

#include <cstddef>
#include <memory>
#include <utility>

namespace brevalo::gtk {

template <typename T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}
  GRef(const GRef& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~GRef() { reset(); }

  GRef& operator=(GRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Gives up ownership of the reference without releasing it.
  [[nodiscard]] T* leak() { return std::exchange(ptr_, nullptr); }

  void reset() {
    if (auto* p = std::exchange(ptr_, nullptr)) g_object_unref(p);
  }

  template <typename U>
  friend GRef<U> adoptGRef(U* ptr);

 private:
  explicit GRef(T* owned) : ptr_(owned) {}
  T* ptr_ = nullptr;
};

// Takes over a reference owned by the caller. A floating reference (a fresh
// GInitiallyUnowned) is sunk, which turns it into the reference we hold.
template <typename T>
GRef<T> adoptGRef(T* ptr) {
  if (ptr && g_object_is_floating(ptr)) g_object_ref_sink(ptr);
  return GRef<T>(ptr);
}

// Adds a reference of our own to an object we do not own.
template <typename T>
GRef<T> retainGRef(T* ptr) {
  if (ptr) g_object_ref_sink(ptr);
  return adoptGRef(ptr);
}

// The free function of each plain (non-GObject) GLib type. Files that need
// another type add a specialisation next to their use.
template <typename T>
struct GDeleter;

template <>
struct GDeleter<char> {
  void operator()(char* p) const { g_free(p); }
};
// A NULL-terminated string array (GStrv).
template <>
struct GDeleter<char*> {
  void operator()(char** p) const { g_strfreev(p); }
};
template <>
struct GDeleter<GError> {
  void operator()(GError* p) const { g_error_free(p); }
};
template <>
struct GDeleter<GList> {
  void operator()(GList* p) const { g_list_free(p); }
};
template <>
struct GDeleter<GVariant> {
  void operator()(GVariant* p) const { g_variant_unref(p); }
};
template <>
struct GDeleter<GVariantBuilder> {
  void operator()(GVariantBuilder* p) const { g_variant_builder_unref(p); }
};
template <>
struct GDeleter<GDateTime> {
  void operator()(GDateTime* p) const { g_date_time_unref(p); }
};
template <>
struct GDeleter<GDir> {
  void operator()(GDir* p) const { g_dir_close(p); }
};
template <>
struct GDeleter<GBytes> {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
// A source we attached: removed from its context (which releases its
// callback) and our reference dropped.
template <>
struct GDeleter<GSource> {
  void operator()(GSource* p) const {
    g_source_destroy(p);
    g_source_unref(p);
  }
};

template <typename T>
using GUnique = std::unique_ptr<T, GDeleter<T>>;

template <typename T>
GUnique<T> adoptGUnique(T* ptr) {
  return GUnique<T>(ptr);
}

// An out-parameter that owns what the callee stores in it:
//   GOut<GError> error;
//   if (!g_file_get_contents(path, &data, &len, error.out())) use(error->message);
template <typename T>
class GOut {
 public:
  GOut() = default;
  GOut(const GOut&) = delete;
  GOut& operator=(const GOut&) = delete;
  ~GOut() { reset(); }

  // Frees any earlier value and hands out the slot for a new one.
  T** out() {
    reset();
    return &ptr_;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  GUnique<T> release() { return GUnique<T>(std::exchange(ptr_, nullptr)); }

 private:
  void reset() {
    if (auto* p = std::exchange(ptr_, nullptr)) GDeleter<T>()(p);
  }
  T* ptr_ = nullptr;
};

}  // namespace brevalo::gtk
