// A mutex that owns the data it protects and gives up on it for good once an exception
// has escaped a critical section: the data may be half-updated, so later lockers get
// Poisoned instead of a guard rather than build on a broken invariant.
//
//   rt::PoisonMutex<PushState> state;
//   auto r = state.with_lock([](PushState& s) { return s.enabled; });  // expected<bool, Poisoned>
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/expected.h"

namespace velmor::rt {

struct Poisoned {
  static constexpr std::string_view message = "poisoned";
};

template <typename T>
class PoisonMutex {
 public:
  // Holds the lock. Leaving its scope through an exception poisons the mutex.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true, std::memory_order_relaxed);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks for the lock; Poisoned (and no lock held) once the mutex is poisoned.
  expected<Guard, Poisoned> lock() {
    std::unique_lock lock(mutex_);
    // Set only while the mutex is held, so the relaxed load under it sees the final word.
    if (poisoned_.load(std::memory_order_relaxed)) return unexpected(Poisoned{});
    return Guard(this, std::move(lock));
  }

  // Runs fn(T&) under the lock and returns its result. An exception from fn poisons the
  // mutex and propagates.
  template <typename F>
  auto with_lock(F&& fn) -> expected<std::invoke_result_t<F&, T&>, Poisoned> {
    auto guard = lock();
    if (!guard) return unexpected(Poisoned{});
    if constexpr (std::is_void_v<std::invoke_result_t<F&, T&>>) {
      fn(**guard);
      return {};
    } else {
      return fn(**guard);
    }
  }

  // Any thread, without locking; once true, true for good.
  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace velmor::rt
