/*
 * Admits one request per user action by searching a short list of recently used actions, oldest
 * first.
 */
#include "shell/user_actions.h"

#include <algorithm>
#include <string>

#include "base/diagnostics.h"

namespace velmor::shell {
namespace {

constexpr std::size_t remembered = 32;

}  // namespace

bool OneUsePerAction::admit(platform::UserGesture gesture, std::string_view what) {
  if (!gesture) {
    diag("refused a " + std::string(what) + " without a user action");
    return false;
  }
  if (std::find(used_.begin(), used_.end(), *gesture) != used_.end()) {
    diag("refused a second " + std::string(what) + " of one user action");
    return false;
  }
  // Bounds the list: a 33rd action drops the oldest entry before its own is added.
  if (used_.size() == remembered) used_.pop_front();
  used_.push_back(*gesture);
  return true;
}

}  // namespace velmor::shell
