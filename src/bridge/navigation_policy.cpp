#include "bridge/navigation_policy.h"

#include <algorithm>
#include <memory>

#include "base/diagnostics.h"
#include "base/url.h"
#include "shell/hosts.h"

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

platform::NavigationDecision decide_navigation(platform::BrowserLauncher& browser, std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || !web_scheme(*parsed) || !parsed->host() || !payment_host(*parsed->host())) {
    return platform::NavigationDecision::allow;
  }
  open_in_system_browser(browser, parsed->href());
  return platform::NavigationDecision::cancel;
}

bool decide_new_window(platform::BrowserLauncher& browser, std::string_view address) {
  auto parsed = url::parse(address);
  if (parsed && web_scheme(*parsed) && parsed->host() && parsed->username().empty() && parsed->password().empty()) {
    open_in_system_browser(browser, parsed->href());
  }
  return false;
}

platform::NavigationHandler navigation_handler(platform::BrowserLauncher& browser) {
  return [&browser](std::string_view address) { return decide_navigation(browser, address); };
}

bool PopupGate::admit(platform::UserGesture gesture) {
  if (!gesture) {
    diag("refused a new window without a user action");
    return false;
  }
  if (last_used_ == gesture) {
    diag("refused a second new window of one user action");
    return false;
  }
  last_used_ = gesture;
  return true;
}

platform::NewWindowHandler new_window_handler(platform::BrowserLauncher& browser) {
  return [&browser, gate = std::make_shared<PopupGate>()](std::string_view address, platform::UserGesture gesture) {
    if (!gate->admit(gesture)) return false;
    return decide_new_window(browser, address);
  };
}

}  // namespace velmor::bridge
