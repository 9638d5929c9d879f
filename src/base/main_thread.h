// The main thread as the rest of the program sees it: its work queue and its identity.
// The platform's application implements the queue; the runtime and the subsystems hand
// closures over through it and never touch windows or menus from another thread.
#pragma once

#include "base/once_function.h"

namespace velmor {

class MainThreadExecutor {
 public:
  virtual ~MainThreadExecutor() = default;

  // Any thread. Queues `task` to run on the main thread, after the tasks queued before
  // it (also when called on the main thread: it never runs inside the call). Returns
  // false when the event loop is gone and the task will never run; the task is then
  // destroyed unrun, inside the call. A task still queued when the loop ends is
  // destroyed unrun too, so a Sender it holds closes its channel.
  virtual bool post(OnceFunction<void()> task) = 0;

  // Any thread. Whether the caller is the thread that runs the posted tasks.
  virtual bool is_main_thread() const = 0;
};

// --- the main thread's identity ----------------------------------------------------------
// One record for the whole process: the thread checks and every backend's
// is_main_thread() read it.

// Records the calling thread as the main thread. The backend calls it when it is
// created; again from the same thread it does nothing, from another thread it aborts.
void adopt_main_thread();

// Any thread. Whether the caller is the recorded main thread (false before adoption).
bool on_main_thread();

// Aborts with a "[velmor] <where> called off the main thread" line when the caller is
// not the recorded main thread.
void check_main_thread(const char* where);

// Aborts with a "[velmor] <where> called on the main thread" line when the caller is
// `main`'s own thread: for calls that block until that thread has run something.
void check_off_main_thread(const MainThreadExecutor& main, const char* where);

}  // namespace velmor
