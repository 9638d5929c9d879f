// The main window's addresses that are not the web app's to show: the payment
// provider's hosted pages and every pop-up open in the system browser. The window never
// leaves for them and never gets a second web view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_services.h"
#include "platform/window.h"

namespace velmor::bridge {

// Starts the system browser on `address` without waiting for it. The handlers have no
// one to answer, so a launcher that fails is only logged, when it has ended.
void open_in_system_browser(platform::BrowserLauncher& browser, const std::string& address);

// A top-level navigation of the main window: a payment host's page, over http or https,
// goes to the system browser and the navigation is cancelled; everything else stays.
platform::NavigationDecision decide_navigation(platform::BrowserLauncher& browser, std::string_view address);

// A page asks for a new window: an http(s) address with a host and no credentials goes
// to the system browser, anything else nowhere. Never a new window: always false.
bool decide_new_window(platform::BrowserLauncher& browser, std::string_view address);

// Pop-ups reach the browser only from a person's action, one per action: without that,
// any frame (a third-party widget included) could start launchers without end.
class PopupGate {
 public:
  // Whether a new-window request of `gesture` may go on to the address rules; a refusal
  // writes one diagnostic line. The first request of each action takes it.
  bool admit(platform::UserGesture gesture);

 private:
  std::optional<std::uint64_t> last_used_;
};

// The two, bound to `browser` (which outlives every window), as the window's handlers;
// the new-window handler keeps a gate of its own.
platform::NavigationHandler navigation_handler(platform::BrowserLauncher& browser);
platform::NewWindowHandler new_window_handler(platform::BrowserLauncher& browser);

}  // namespace velmor::bridge
