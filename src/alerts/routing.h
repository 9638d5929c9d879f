// Routing of an opened alert to the page: at once through the application event
// "push-route" when the page listens, or later, when the page says that its listener
// is ready. The route stays pending until the page takes it, so a reloaded page gets
// it once more.
#pragma once

#include <string_view>

#include "alerts/push_alerts.h"
#include "platform/page_call.h"
#include "platform/window.h"

namespace velmor::alerts {

// Main thread (aborts elsewhere). Shows and focuses the main window and, when the page listens, emits
// "push-route" with the pending route, which stays pending.
void route_opened_alert(PushAlerts& push);

// The page command notification_listener_ready, after the dispatcher's caller check
// (the main window on the web-app origin). Marks the listener ready and answers with
// the pending route, taking it, or null when there is none.
platform::Reply notification_listener_ready(PushAlerts& push);

// The main window's page-load hook. The page's listener is gone once a new document has
// replaced it: a load that only starts (a payment link the navigation handler sends to
// the browser, a load that is stopped or becomes a download) leaves the page, and its
// listener, on the screen. Other windows do not count.
void note_main_page_load(PushAlerts& push, std::string_view window_label, const platform::PageLoad& load);

}  // namespace velmor::alerts
