/*
 * Ties state to one thread through a single atomic exchange.
 */
#include "base/sequence_checker.h"

#include <cstdlib>
#include <string>

#include "base/diagnostics.h"

namespace velmor {

void SequenceChecker::check(const char* where) {
  std::thread::id unbound{};
  const auto self = std::this_thread::get_id();
  // A failed exchange loads the current owner into unbound, so the owner's repeat calls pass.
  if (owner_.compare_exchange_strong(unbound, self) || unbound == self) return;
  diag(std::string(where) + " called off its owning thread");
  std::abort();
}

}  // namespace velmor
