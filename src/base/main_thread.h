// The main thread's work queue as the rest of the program sees it. The platform's
// application implements it; the runtime and the subsystems hand closures over
// through it and never touch windows or menus from another thread.
#pragma once

#include "base/once_function.h"

namespace velmor {

class MainThreadExecutor {
 public:
  virtual ~MainThreadExecutor() = default;

  // Any thread. Queues `task` to run on the main thread. Returns false when the event
  // loop is gone and the task will never run (the task is then destroyed unrun).
  virtual bool post(OnceFunction<void()> task) = 0;

  // Any thread. Whether the caller is on the main thread.
  virtual bool is_main_thread() const = 0;
};

}  // namespace velmor
