// The main thread's queue without the event loop: what a backend's post() and its
// loop's wake-up source share. Portable and display-free, so its promises are tested
// on their own; a backend adds only the wake-up (one source on its main context).
//
//   Pushed p = queue.push(task);            // any thread
//   if (p == Pushed::wake) wake_the_loop();  // once per batch, not once per task
//   ...
//   queue.run();                             // main thread, from the wake-up source
//   queue.close();                           // the loop has ended: drop what is left
//
// Tasks run in the order they were pushed, one at a time, each outside the lock. Once
// closed, the queue destroys every task it still holds, and every task pushed later,
// without running it, always outside the lock and on the thread that closed or
// pushed. A Sender inside such a task therefore closes its channel, and whoever waits
// on it (rt::run_on_main_and_wait) returns instead of waiting for ever.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "base/once_function.h"

namespace velmor::rt {

class MainThreadQueue {
 public:
  using Task = OnceFunction<void()>;

  enum class Pushed {
    refused,  // closed: the task was destroyed unrun
    queued,   // a run is already due; nothing to do
    wake,     // the first task since the last run started: the owner must schedule a run
  };

  MainThreadQueue() = default;
  // Closes the queue (see close()).
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Any thread. Appends `task`. A refused task is destroyed here, after the lock is
  // released, so its destructor may push again (and be refused in turn).
  Pushed push(Task task);

  // The owner's (main) thread. Runs the tasks that were queued when it started, oldest
  // first; tasks pushed meanwhile wait for the next run, and the first of them was
  // answered Pushed::wake. Stops early when a task closes the queue. Returns how many
  // ran. An exception from a task leaves run() and the tasks after it stay queued; no
  // wake-up is pending for them, so the owner schedules another run itself.
  std::size_t run();

  // The owner's thread, for owners that drive the queue by hand (the in-memory
  // backend's step()). Runs the oldest task only; false when none was queued. Like
  // run() it clears the pending wake-up: the next push is answered Pushed::wake.
  bool run_one();

  // Any thread (the owner's, when the loop ends). Refuses later pushes and destroys the
  // queued tasks unrun, oldest first, on the calling thread and outside the lock.
  // Returns how many were dropped. Closing a closed queue does nothing.
  std::size_t close();

  // Accepts pushes again (a new event loop). The queue is empty at this point.
  void reopen();

  bool is_closed() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  bool closed_ = false;
  bool wake_due_ = false;  // a push answered `wake` and no run has started since
};

}  // namespace velmor::rt
