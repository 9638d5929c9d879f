// Start-up of the alert bridge: the bridge itself, and the desktop's alert callbacks
// routed to it.
#pragma once

#include "base/clock.h"
#include "platform/application.h"

namespace velmor::alerts {

// Main thread (aborts elsewhere), once, after the application is built and before its
// loop runs. Never fails the start: on any failure it writes "[velmor] native alerts unavailable" and
// returns, and alerts stay off for the process. `clock` measures the token deadline.
void setup_push_bridge(platform::Application& app, rt::Clock& clock);

// Any thread, once the event loop has ended. An enable still waiting for its token ends
// now, answered "Alerts are unavailable. Try again." (no page is left to receive it),
// so that quitting never waits out the token's deadline.
void end_token_waits(platform::Application& app);

}  // namespace velmor::alerts
