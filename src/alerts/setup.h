// Start-up of the alert bridge: the desktop's alert callbacks routed to it.
#pragma once

#include <memory>

#include "alerts/push_bridge.h"

namespace velmor::alerts {

// Main thread (aborts elsewhere), once, after the application is built and before its
// loop runs. Never fails the start: on any failure (a bridge set up already included)
// it writes "[velmor] native alerts unavailable" and returns, and alerts stay off for
// the process.
void setup_push_bridge(const std::shared_ptr<PushBridge>& bridge);

// Any thread, once the event loop has ended. An enable still waiting for its token ends
// now, answered "Alerts are unavailable. Try again." (no page is left to receive it),
// so that quitting never waits out the token's deadline.
void end_token_waits(PushBridge& bridge);

}  // namespace velmor::alerts
