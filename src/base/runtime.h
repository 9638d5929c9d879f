// Where subsystem tasks run: a pool of worker threads plus one timer thread. Tasks are
// plain closures; a task that needs the main thread hands a closure over (run_on_main.h)
// and waits, which is why tasks run on a pool and never on the main thread. A task that
// only needs to wait for time to pass schedules its continuation with after() instead
// of sleeping, so no thread is held per timer.
//
// A manual runtime has no threads at all: tasks and due timers run when the owner calls
// run_until_idle(), on the owner's thread, in a fixed order. With a ManualClock that
// makes whole flows deterministic in tests.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/once_function.h"

namespace velmor::rt {

class Runtime {
 public:
  using Task = OnceFunction<void()>;

  // max(2, hardware threads).
  static unsigned default_workers();

  // Starts `workers` threads (at least one) and the timer thread. `clock` must outlive
  // the runtime.
  explicit Runtime(Clock& clock = system_clock(), unsigned workers = default_workers());

  // A runtime without threads; see run_until_idle().
  static Runtime create_manual(Clock& clock);

  // Pending tasks and timers are destroyed unrun (their destructors run here, before the
  // join, so a running task waiting on one of their senders is released), running tasks
  // are waited for, then the threads are joined. Never destroy a runtime from one of
  // its own tasks.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Any thread. Queues `task` to run on a worker. Tasks that throw are reported as
  // "task failed: <what>" and the worker carries on. False once shutdown has begun;
  // the task is then destroyed unrun.
  bool spawn(Task task);

  // Any thread. Queues `task` once `delay` has passed on the clock. Timers that fall due
  // together run in deadline order, ties in the order they were added.
  bool after(Duration delay, Task task);

  Clock& clock() const { return clock_; }

  // Manual runtimes only. Runs queued tasks, and timers whose deadline has passed on
  // the clock, on the calling thread until none is left, including those they add.
  // Returns how many ran. Time does not move here: a test advances the clock between
  // calls. A task that blocks waiting for another queued task blocks for good.
  std::size_t run_until_idle();

 private:
  struct Manual {};
  Runtime(Manual, Clock& clock);

  void worker_loop();
  void timer_loop();
  // Moves every timer due at `now` to the task queue; mutex_ held.
  void queue_due_timers(TimePoint now);
  void shut_down();

  Clock& clock_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable_any timers_changed_;
  bool stopping_ = false;
  std::deque<Task> queue_;
  std::multimap<TimePoint, Task> timers_;
  std::vector<std::thread> threads_;  // empty for a manual runtime
};

}  // namespace velmor::rt
