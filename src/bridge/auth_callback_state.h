// Pending sign-in callbacks: addresses that came in through the custom scheme and wait
// for the page to take them, oldest first. Shared by the deep-link handler and the
// page command; a holder that fails inside the lock poisons it for good.
#pragma once

#include <deque>
#include <string>

#include "base/poison_mutex.h"

namespace velmor::bridge {

struct AuthCallbackState {
  rt::PoisonMutex<std::deque<std::string>> pending{std::deque<std::string>{}};
};

}  // namespace velmor::bridge
