// The session's (or a terminal's) request to end the program: SIGTERM and SIGINT,
// delivered on the main context while the object lives.
#pragma once

#include <glib.h>

#include <functional>

namespace velmor::gtk {

class QuitSignals {
 public:
  // Main thread. `on_quit` runs on the main context for each signal.
  explicit QuitSignals(std::function<void()> on_quit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  std::function<void()> on_quit_;
  guint term_ = 0, intr_ = 0;
};

}  // namespace velmor::gtk
