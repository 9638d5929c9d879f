// Addresses that the desktop hands us through the custom scheme, at launch and while we
// run: a sign-in callback waits for the page to take it, a billing return brings the
// main window forward on the plan-credits screen, and anything else is ignored.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "base/url.h"
#include "bridge/auth_callback_state.h"
#include "platform/app_views.h"

namespace velmor::bridge {

// The longest address taken in, in bytes; longer ones are ignored before parsing.
inline constexpr std::size_t max_deep_link_bytes = 8 * 1024;

// Where inbound addresses go: the store of sign-in callbacks, and the main window.
struct DeepLinkTargets {
  platform::Windows& windows;
  AuthCallbackState& auth_callbacks;
};

// One inbound address. Main thread (aborts elsewhere).
void handle_deep_link(const DeepLinkTargets& targets, const url::Url& address);

// Set-up: handles the addresses the process was launched with, in order, then subscribes
// to later deliveries, each handled in order. Fails when the launch addresses cannot be
// read. Main thread (aborts elsewhere).
Status deliver_deep_links(platform::DeepLinkSource& source, DeepLinkTargets targets);

}  // namespace velmor::bridge
