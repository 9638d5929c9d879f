#include "shell/user_actions.h"

#include <algorithm>

#include "base/diagnostics.h"

namespace velmor::shell {
namespace {

constexpr std::size_t remembered = 32;

}  // namespace

bool OneUsePerAction::admit(platform::UserGesture gesture) {
  if (!gesture) {
    diag("refused a " + what_ + " without a user action");
    return false;
  }
  if (std::find(used_.begin(), used_.end(), *gesture) != used_.end()) {
    diag("refused a second " + what_ + " of one user action");
    return false;
  }
  if (used_.size() == remembered) used_.pop_front();
  used_.push_back(*gesture);
  return true;
}

}  // namespace velmor::shell
