// Start-up of the push alerts: the desktop's alert callbacks routed to it.
#pragma once

#include <memory>

#include "alerts/push_alerts.h"

namespace velmor::alerts {

// Main thread (aborts elsewhere), once, after the application is built and before its
// loop runs. Never fails the start: on any failure (push alerts set up already included)
// it writes "[velmor] native alerts unavailable" and returns, and alerts stay off for
// the process.
void setup_push_alerts(const std::shared_ptr<PushAlerts>& push);

// Any thread, once the event loop has ended. An enable still waiting for its token ends
// now, answered "Alerts are unavailable. Try again." (no page is left to receive it),
// so that quitting never waits out the token's deadline.
void end_token_waits(PushAlerts& push);

}  // namespace velmor::alerts
