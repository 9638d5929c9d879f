// Small ownership helpers for GLib/GObject values, so that every reference the backend
// takes is released on every path, and GErrors become velmor::Error at the boundary.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <string>
#include <utility>

#include "base/error.h"
#include "base/once_function.h"

namespace velmor::gtk {

// An owned reference to a GObject (or a subclass). Adopts a reference on construction;
// `retain()` takes a new one for pointers the caller does not own.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  static GObjectPtr retain(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }
  GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GObjectPtr() {
    if (ptr_) g_object_unref(ptr_);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T* release() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

// A g_malloc'ed string.
class GCharPtr {
 public:
  GCharPtr() = default;
  explicit GCharPtr(gchar* adopted) : ptr_(adopted) {}
  GCharPtr(GCharPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GCharPtr& operator=(GCharPtr&& other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  ~GCharPtr() { g_free(ptr_); }

  const gchar* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  std::string str() const { return ptr_ ? std::string(ptr_) : std::string(); }
  gchar** out() {
    g_free(std::exchange(ptr_, nullptr));
    return &ptr_;
  }

 private:
  gchar* ptr_ = nullptr;
};

// A GError out-parameter that frees itself.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (error_) g_error_free(error_);
  }
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  std::string message() const { return error_ && error_->message ? error_->message : std::string(); }
  // The error as the program's error value; `fallback` when GLib gave no text.
  Error to_error(const std::string& fallback = "unknown error") const {
    std::string text = message();
    return Error{text.empty() ? fallback : std::move(text)};
  }

 private:
  GError* error_ = nullptr;
};

// Queues `task` on the default main context, behind the tasks queued before it (also
// from the main thread: it never runs inside the call). Any thread. False once the loop
// has ended (the task is then destroyed unrun).
bool post_to_main(OnceFunction<void()> task);
// true: the loop has ended; the tasks still queued are destroyed unrun, here, and later
// posts are refused. false: a loop runs (again); posts are accepted.
void mark_main_loop_ended(bool ended);

// Connects a C++ member-style callback without casts at every call site.
template <typename F>
gulong connect(gpointer instance, const char* signal, F callback, gpointer data, GConnectFlags flags = GConnectFlags(0)) {
  return g_signal_connect_data(instance, signal, G_CALLBACK(callback), data, nullptr, flags);
}

}  // namespace velmor::gtk
