// Monotonic time as the runtime and its waiters see it. Everything that waits for a
// deadline goes through a Clock so that tests can swap in a ManualClock and move time
// forward by hand: a 10 second timeout then takes no real time at all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace velmor::rt {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;

  // Any thread.
  virtual TimePoint now() const = 0;

  // Any thread. Sleeps on `cv`, releasing `lock` meanwhile, until `cv` is notified,
  // `deadline` has passed on this clock, or spuriously; `lock` is held again on return.
  // Callers loop, re-checking their own condition and now(). Lock order: `lock` is
  // always taken before the clock's own mutex, never the other way round.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                          TimePoint deadline) = 0;
};

// std::chrono::steady_clock.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                  TimePoint deadline) override;
};

// The process-wide SystemClock.
Clock& system_clock();

// Time moves only when advance() is called. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{});

  TimePoint now() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                  TimePoint deadline) override;

  // Moves time forward (`by` >= 0) and wakes every thread sleeping in wait_until() before returning;
  // those whose deadline has passed then see it. The runtime's timer thread is one of
  // them, so timers that became due are handed to the workers right away.
  void advance(Duration by);

  // Blocks until at least `count` threads are asleep in wait_until(). Lets a test make
  // sure a waiter has really gone to sleep before it moves time, without sleeping itself.
  // A runtime's timer thread counts too while it has a timer pending.
  void wait_for_sleepers(std::size_t count);
  // Blocks until no thread is asleep in wait_until(): after advance(), until every
  // sleeper it woke has left, so that a later wait_for_sleepers() counts only new ones.
  void wait_for_no_sleepers();

 private:
  mutable std::mutex mutex_;
  std::condition_variable sleepers_changed_;
  TimePoint now_;
  std::vector<std::condition_variable_any*> sleepers_;
};

}  // namespace velmor::rt
