#include "alerts/routing.h"

#include <optional>
#include <string>

#include "alerts/messages.h"
#include "alerts/push_alerts.h"
#include "base/main_thread.h"
#include "platform/page_api.h"
#include "shell/config.h"
#include "shell/lifecycle.h"

namespace velmor::alerts {

void route_opened_alert(PushAlerts& push) {
  check_main_thread("alerts::route_opened_alert");
  if (!shell::bring_main_window_forward(push.windows)) return;  // the route waits for the page
  auto route = push.state.with_lock([](PushState& s) {
    return s.listener_ready ? s.pending_route : std::nullopt;
  });
  if (!route || !*route) return;
  // Showing the window may have run the loop; look the window up again.
  if (!push.windows.find_window(shell::main_window_label)) return;
  push.windows.emit(platform::page_api::push_route_event, platform::Json(std::move(**route)));
}

platform::Reply notification_listener_ready(PushAlerts& push) {
  check_main_thread("alerts::notification_listener_ready");
  if (!push.available) return platform::Reply::failure(unavailable);
  auto route = push.state.with_lock([](PushState& s) {
    s.listener_ready = true;
    return std::exchange(s.pending_route, std::nullopt);
  });
  if (!route) return platform::Reply::failure(unavailable);
  return platform::Reply::success(*route ? platform::Json(std::move(**route)) : platform::Json(nullptr));
}

void note_main_page_load(PushAlerts& push, std::string_view window_label, const platform::PageLoad& load) {
  check_main_thread("alerts::note_main_page_load");
  if (window_label != shell::main_window_label || load.stage != platform::PageLoad::Stage::committed) return;
  // The new document says when its listener is ready, as the first one did.
  (void)push.state.with_lock([](PushState& s) { s.listener_ready = false; });
}

}  // namespace velmor::alerts
