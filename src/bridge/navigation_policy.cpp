/*
 * Sends payment pages and pop-up addresses to the system browser and tells the window what to do
 * with the original request. Both handlers pass through the same per-action gate, then parse the
 * address and launch the parser's serialisation instead of the page's text.
 */
#include "bridge/navigation_policy.h"

#include <algorithm>
#include <memory>

#include "base/diagnostics.h"
#include "base/url.h"
#include "shell/hosts.h"
#include "shell/user_actions.h"
#include "shell/web_app.h"

namespace velmor::bridge {
namespace {

bool web_scheme(const url::Url& address) { return address.scheme() == "https" || address.scheme() == "http"; }

bool payment_host(const std::string& host) {
  return std::find(hosts::payment.begin(), hosts::payment.end(), host) != hosts::payment.end();
}

}  // namespace

void open_in_system_browser(platform::BrowserLauncher& browser, const std::string& address) {
  browser.open(address, [](velmor::Status opened) {
    if (!opened) diag("could not open the system browser: " + opened.error().message);
  });
}

std::optional<std::string> payment_page(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || !web_scheme(*parsed) || !parsed->host() || !payment_host(*parsed->host())) return std::nullopt;
  return parsed->href();
}

bool decide_new_window(platform::BrowserLauncher& browser, std::string_view address) {
  auto parsed = url::parse(address);
  if (parsed && web_scheme(*parsed) && parsed->host() && parsed->username().empty() && parsed->password().empty()) {
    open_in_system_browser(browser, parsed->href());
  }
  return false;
}

BrowserHandlers browser_handlers(platform::BrowserLauncher& browser) {
  // Shared ownership keeps one gate alive for as long as either handler, or a copy of it, exists;
  // separate gates would let one click launch the browser twice.
  auto actions = std::make_shared<shell::OneUsePerAction>();
  BrowserHandlers handlers;
  handlers.navigation = [&browser, actions](const platform::NavigationRequest& request) {
    auto page = payment_page(request.address);
    // Returns before the gate is asked, so ordinary navigation does not use up the person's
    // action.
    if (!page) return platform::NavigationDecision::allow;
    // Any page but the web app's (one the web app linked to, the start page) needs the
    // person's action.
    const bool web_app_asks = request.page && shell::is_web_app_page(*request.page);
    // The order matters: when the web app asks, `admit` is not called, so the action stays
    // available for a pop-up. If the gate refuses, the navigation is still cancelled below.
    if (web_app_asks || actions->admit(request.gesture, "payment page")) open_in_system_browser(browser, *page);
    return platform::NavigationDecision::cancel;
  };
  handlers.new_window = [&browser, actions](std::string_view address, platform::UserGesture gesture) {
    // A refused address uses up its action too: the address rules come after.
    if (!actions->admit(gesture, "new window")) return false;
    return decide_new_window(browser, address);
  };
  return handlers;
}

}  // namespace velmor::bridge
