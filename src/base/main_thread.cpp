/*
 * Keeps one thread id for the process and aborts with a diagnostic line when a caller breaks a
 * thread rule.
 */
#include "base/main_thread.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/diagnostics.h"

namespace velmor {
namespace {
// A default id matches no running thread, so every check fails until adoption.
std::atomic<std::thread::id> g_main_thread{};

[[noreturn]] void contract_broken(const char* where, const char* how) {
  diag(std::string(where) + how);
  std::abort();
}
}  // namespace

void adopt_main_thread() {
  std::thread::id none{};
  const auto self = std::this_thread::get_id();
  // A failed exchange stores the recorded id in `none`, which tells a repeat by the same thread
  // from a second thread.
  if (!g_main_thread.compare_exchange_strong(none, self) && none != self) {
    diag("the main thread was adopted twice");
    std::abort();
  }
}

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void check_main_thread(const char* where) {
  if (!on_main_thread()) contract_broken(where, " called off the main thread");
}

void check_off_main_thread(const MainThreadExecutor& main, const char* where) {
  if (main.is_main_thread()) contract_broken(where, " called on the main thread");
}

}  // namespace velmor
