#include "base/clock.h"

#include <algorithm>
#include <cassert>

namespace velmor::rt {

TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

void SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             TimePoint deadline) {
  cv.wait_until(lock, deadline);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

namespace {

// Both the waiter's lock and the clock's, released and retaken together by the
// condition variable. Holding the clock's mutex from the deadline check until the
// waiter is asleep is what keeps advance() from slipping in between and being missed;
// holding the waiter's does the same for whoever notifies `cv` for its own reasons.
struct BothLocks {
  std::unique_lock<std::mutex>& waiter;
  std::unique_lock<std::mutex>& clock;
  void lock() {
    waiter.lock();
    clock.lock();
  }
  void unlock() {
    clock.unlock();
    waiter.unlock();
  }
};

}  // namespace

void ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             TimePoint deadline) {
  std::unique_lock clock_lock(mutex_);
  if (now_ >= deadline) return;
  sleepers_.push_back(&cv);
  sleepers_changed_.notify_all();
  BothLocks both{lock, clock_lock};
  cv.wait(both);
  sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &cv));
  sleepers_changed_.notify_all();
}

void ManualClock::advance(Duration by) {
  assert(by >= Duration::zero() && "a monotonic clock does not go back");
  std::lock_guard lock(mutex_);
  now_ += by;
  // Still under our mutex, so every sleeper's condition variable is alive: a sleeper
  // needs this mutex to leave wait_until().
  for (auto* cv : sleepers_) cv->notify_all();
}

void ManualClock::wait_for_sleepers(std::size_t count) {
  std::unique_lock lock(mutex_);
  sleepers_changed_.wait(lock, [&] { return sleepers_.size() >= count; });
}

void ManualClock::wait_for_no_sleepers() {
  std::unique_lock lock(mutex_);
  sleepers_changed_.wait(lock, [&] { return sleepers_.empty(); });
}

}  // namespace velmor::rt
