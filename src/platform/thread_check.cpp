/*
 * Records one thread's id in an atomic and compares the calling thread with it, aborting after a
 * diagnostic when a check fails.
 */
#include "platform/thread_check.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/diagnostics.h"

namespace velmor::platform {
namespace {
std::atomic<std::thread::id> g_main_thread{};
}

void adopt_main_thread() {
  std::thread::id none{};
  const auto self = std::this_thread::get_id();
  // A failed exchange loads the recorded id into none, so a repeated call from the same thread
  // passes and another thread's aborts.
  if (!g_main_thread.compare_exchange_strong(none, self) && none != self) {
    diag("the main thread was adopted twice");
    std::abort();
  }
}

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void check_main_thread(const char* where) {
  if (!on_main_thread()) {
    diag(std::string(where) + " called off the main thread");
    std::abort();
  }
}

}  // namespace velmor::platform
