// Pending sign-in callbacks: addresses that came in through the custom scheme and wait
// for the page to take them, oldest first. Shared by the deep-link handler and the
// page command; a holder that fails inside the lock poisons it for good.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "base/poison_mutex.h"
#include "platform/page_call.h"

namespace velmor::bridge {

struct AuthCallbackState {
  rt::PoisonMutex<std::deque<std::string>> pending{std::deque<std::string>{}};
};

// A sign-in takes one callback; more than a few waiting means someone is flooding us.
inline constexpr std::size_t max_pending_auth_callbacks = 8;

inline constexpr std::string_view auth_callback_unavailable = "auth callback unavailable";

// Queues a callback's normalised address behind the others. An address already pending
// is not queued twice; with the queue full the oldest pending one is dropped to make
// room, with a diagnostic line. A poisoned store loses it, with a diagnostic line. Any thread; the lock is held for the queue alone.
void queue_auth_callback(AuthCallbackState& state, std::string address);

// velmor_take_auth_callback: the oldest pending address, which is then given out no
// more, or null when none is pending.
platform::Reply take_auth_callback(AuthCallbackState& state);

}  // namespace velmor::bridge
