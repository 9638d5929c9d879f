/*
 * Runs closures from one shared queue, filled by spawn() and by timers as they fall due. The timer
 * thread only moves due tasks into that queue; workers, or run_until_idle() in a manual runtime,
 * take them off and run them. One mutex guards the queue, the timers and the stop flag, and is
 * released while a task runs.
 */
#include "base/runtime.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <string>

#include "base/diagnostics.h"

namespace velmor::rt {

namespace {

// An exception leaving a thread's function would end the process, so whatever a task throws stops
// here.
void run_task(Runtime::Task task) {
  try {
    std::move(task)();
  } catch (const std::exception& e) {
    diag(std::string("task failed: ") + e.what());
  } catch (...) {
    diag("task failed: unknown exception");
  }
}

}  // namespace

// hardware_concurrency() may return 0 when the count is unknown; that still gives two workers.
unsigned Runtime::default_workers() { return std::max(2u, std::thread::hardware_concurrency()); }

Runtime::Runtime(Clock& clock, unsigned workers) : clock_(clock) {
  try {
    threads_.emplace_back([this] { timer_loop(); });
    for (unsigned i = 0; i < std::max(1u, workers); ++i) threads_.emplace_back([this] { worker_loop(); });
  } catch (...) {
    // A throwing constructor gets no destructor call, and destroying a joinable thread terminates,
    // so threads already started are joined here.
    shut_down();
    throw;
  }
}

Runtime::Runtime(Manual, Clock& clock) : clock_(clock) {}

Runtime Runtime::create_manual(Clock& clock) { return Runtime(Manual{}, clock); }

Runtime::~Runtime() { shut_down(); }

void Runtime::shut_down() {
  std::deque<Task> dropped_tasks;
  std::multimap<TimePoint, Task> dropped_timers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped_tasks.swap(queue_);
    dropped_timers.swap(timers_);
  }
  work_ready_.notify_all();
  timers_changed_.notify_all();
  // Outside the lock: a dropped task's destructor may call spawn(), which now refuses.
  dropped_tasks.clear();
  dropped_timers.clear();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

bool Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  work_ready_.notify_one();
  return true;
}

bool Runtime::after(Duration delay, Task task) {
  const TimePoint deadline = clock_.now() + delay;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    timers_.emplace(deadline, std::move(task));
  }
  timers_changed_.notify_all();
  return true;
}

void Runtime::queue_due_timers(TimePoint now) {
  // Deadlines equal to now are included: at 10, timers for 5 and 10 move and 11 stays.
  auto end = timers_.upper_bound(now);
  for (auto it = timers_.begin(); it != end; ++it) queue_.push_back(std::move(it->second));
  timers_.erase(timers_.begin(), end);
}

void Runtime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_task(std::move(task));
    lock.lock();
  }
}

void Runtime::timer_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      timers_changed_.wait(lock);
      continue;
    }
    const TimePoint next = timers_.begin()->first;
    const TimePoint now = clock_.now();
    if (now < next) {
      // Waiting releases the mutex; a new timer or shutdown wakes it, and the loop then looks up
      // the earliest deadline afresh.
      clock_.wait_until(lock, timers_changed_, next);
      continue;
    }
    queue_due_timers(now);
    work_ready_.notify_all();
  }
}

std::size_t Runtime::run_until_idle() {
  assert(threads_.empty() && "run_until_idle() is for manual runtimes");
  std::size_t ran = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Checked again after each task, so a zero-delay timer that a task adds runs in this same
    // call, behind tasks already queued.
    queue_due_timers(clock_.now());
    if (queue_.empty()) return ran;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_task(std::move(task));
    ++ran;
    lock.lock();
  }
}

}  // namespace velmor::rt
