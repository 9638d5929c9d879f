// The main window's addresses that are not the web app's to show: the payment
// provider's hosted pages and every pop-up open in the system browser. The window never
// leaves for them and never gets a second web view. A page hands an address to the
// browser only when the web app's own page asks, or from a person's action, once per
// action.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os_services.h"
#include "platform/window.h"

namespace velmor::bridge {

// Starts the system browser on `address` without waiting for it. The handlers have no
// one to answer, so a launcher that fails is only logged, when it has ended.
void open_in_system_browser(platform::BrowserLauncher& browser, const std::string& address);

// The payment provider's hosted page that `address` names (a payment host's page over
// http or https), as the browser gets it; nullopt for every other address.
std::optional<std::string> payment_page(std::string_view address);

// A page asks for a new window: an http(s) address with a host and no credentials goes
// to the system browser, anything else nowhere. Never a new window: always false.
bool decide_new_window(platform::BrowserLauncher& browser, std::string_view address);

// The window's handlers that start the system browser, bound to `browser` (which
// outlives every window). They share one count of the person's actions: an action
// starts the browser once, by a pop-up or by a payment page.
struct BrowserHandlers {
  // A payment page is never shown, the navigation is cancelled. The browser gets it
  // when the page on the screen is the web app's (which sends the person there, often
  // once its server has answered, long after the click; not counted against the
  // person's actions), or else from a person's action; any other navigation goes on.
  platform::NavigationHandler navigation;
  // Only from a person's action, and then as decide_new_window says; the web app's
  // page is no exception.
  platform::NewWindowHandler new_window;
};
BrowserHandlers browser_handlers(platform::BrowserLauncher& browser);

}  // namespace velmor::bridge
