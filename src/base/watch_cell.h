// A single value that changes over time, with a version that goes up on every set().
// Writers replace it; any number of readers can wait for it to move past a version they
// have seen, blocking or with a continuation (when_changed). When the last writer handle is gone the value can no longer change, and
// waiters are told so instead of waiting for nothing.
//
//   auto [writer, reader] = rt::watch_cell(Status::idle);
//   auto seen = reader.current();                              // {idle, 0}
//   writer.set(Status::enabled);                               // another thread
//   reader.wait_changed_until(seen.version, deadline, clock);  // WatchWait::changed
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/once_function.h"

namespace velmor::rt {

enum class WatchWait {
  changed,    // the version is past the one given
  timed_out,  // the deadline passed first
  closed,     // no writer is left, so the value can no longer change
};

template <typename T>
struct Versioned {
  T value;
  std::uint64_t version;
};

namespace detail {

template <typename T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  std::condition_variable_any cv;
  T value;
  std::uint64_t version = 0;
  std::size_t writers = 1;
  // Continuations waiting for the next change, or for the last writer to go.
  std::vector<OnceFunction<void(WatchWait)>> watchers;

  // Runs `taken` outside the lock: they may look at the cell again or watch it anew.
  static void run(std::vector<OnceFunction<void(WatchWait)>> taken, WatchWait why) {
    for (auto& watcher : taken) std::move(watcher)(why);
  }
};

}  // namespace detail

template <typename T>
class WatchReader {
 public:
  // Any thread. The value and its version; the initial value has version 0.
  Versioned<T> current() const {
    std::lock_guard lock(state_->mutex);
    return {state_->value, state_->version};
  }

  // Blocks until the version is past `since`, or no writer is left. A change that
  // happened before the last writer went away is still reported as changed.
  WatchWait wait_changed(std::uint64_t since) const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->version > since || state_->writers == 0; });
    return state_->version > since ? WatchWait::changed : WatchWait::closed;
  }

  // What wait_changed() waits for, without a thread: runs `then` with changed or closed
  // once the version is past `since` or no writer is left. At once, on the calling
  // thread, when that is so already; otherwise on the thread whose set(), or whose last
  // writer going away, brings it about, after the cell's lock is released.
  void when_changed(std::uint64_t since, OnceFunction<void(WatchWait)> then) const {
    WatchWait now;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->version <= since && state_->writers > 0) {
        state_->watchers.push_back(std::move(then));
        return;
      }
      now = state_->version > since ? WatchWait::changed : WatchWait::closed;
    }
    std::move(then)(now);
  }

  // As wait_changed(), but gives up once `deadline` has passed on `clock`.
  WatchWait wait_changed_until(std::uint64_t since, TimePoint deadline, Clock& clock) const {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (state_->version > since) return WatchWait::changed;
      if (state_->writers == 0) return WatchWait::closed;
      if (clock.now() >= deadline) return WatchWait::timed_out;
      clock.wait_until(lock, state_->cv, deadline);
    }
  }

 private:
  template <typename U>
  friend class WatchWriter;
  explicit WatchReader(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::WatchState<T>> state_;
};

// Copyable: every copy is one more writer, and the cell stays open while any is alive.
template <typename T>
class WatchWriter {
 public:
  explicit WatchWriter(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchWriter(const WatchWriter& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->writers;
  }
  WatchWriter(WatchWriter&& other) noexcept = default;
  WatchWriter& operator=(WatchWriter other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WatchWriter() {
    if (!state_) return;
    std::vector<OnceFunction<void(WatchWait)>> watchers;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->writers != 0) return;
      state_->cv.notify_all();
      watchers.swap(state_->watchers);
    }
    detail::WatchState<T>::run(std::move(watchers), WatchWait::closed);
  }

  // Any thread. Replaces the value and wakes every waiter; works with no reader at all.
  void set(T value) {
    std::vector<OnceFunction<void(WatchWait)>> watchers;
    {
      std::lock_guard lock(state_->mutex);
      // The old value ends up in `value` and is destroyed after the lock is released.
      std::swap(state_->value, value);
      ++state_->version;
      state_->cv.notify_all();
      watchers.swap(state_->watchers);
    }
    detail::WatchState<T>::run(std::move(watchers), WatchWait::changed);
  }

  WatchReader<T> reader() const { return WatchReader<T>(state_); }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
std::pair<WatchWriter<T>, WatchReader<T>> watch_cell(T initial) {
  WatchWriter<T> writer(std::move(initial));
  auto reader = writer.reader();
  return {std::move(writer), std::move(reader)};
}

}  // namespace velmor::rt
