#include "bridge/deep_links.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/main_thread.h"
#include "bridge/plan_credits.h"
#include "shell/config.h"
#include "shell/lifecycle.h"
#include "shell/web_app.h"

namespace velmor::bridge {
namespace {

// velmor://<host><path>, without credentials or a port; query and fragment not looked at.
bool scheme_address(const url::Url& address, std::string_view host, std::string_view path) {
  return address.scheme() == shell::deep_link_scheme && address.host() && *address.host() == host &&
         address.path() == path && address.username().empty() && address.password().empty() && !address.port();
}

// The provider's answer rides in the query (and sometimes the fragment).
bool sign_in_callback(const url::Url& address) { return scheme_address(address, "auth", "/callback"); }

// Carries nothing: whatever a return says about the payment, the web app asks its server.
bool billing_return(const url::Url& address) {
  return scheme_address(address, "billing", "/return") && !address.query() && !address.fragment();
}

// Whether the window's page is on the web-app origin; false when its address cannot be read.
bool shows_web_app(platform::Window& window) {
  auto page = window.page_address();
  return page && shell::is_web_app_page(*page);
}

void return_from_billing(platform::Windows& windows) {
  platform::Window* window = shell::bring_main_window_forward(windows);
  if (!window) return;
  // In place when the web app is on the screen, so that its state survives.
  if (shows_web_app(*window)) (void)window->eval(std::string(plan_credits_script));
  else (void)window->navigate(plan_credits_address());
}

void handle_deep_links(const DeepLinkTargets& targets, const std::vector<std::string>& addresses) {
  for (const auto& text : addresses) {
    // Any program can hand us addresses: an oversized one is not even parsed, and none
    // that is kept can grow without bound.
    if (text.size() > max_deep_link_bytes) continue;
    if (auto address = url::parse(text)) handle_deep_link(targets, *address);
  }
}

}  // namespace

void handle_deep_link(const DeepLinkTargets& targets, const url::Url& address) {
  check_main_thread("bridge::handle_deep_link");
  if (sign_in_callback(address)) queue_auth_callback(targets.auth_callbacks, address.href());
  if (billing_return(address)) return_from_billing(targets.windows);
}

Status deliver_deep_links(platform::DeepLinkSource& source, DeepLinkTargets targets) {
  check_main_thread("bridge::deliver_deep_links");
  VELMOR_TRY(const auto launched, source.deep_link_launch_addresses());
  handle_deep_links(targets, launched);
  source.on_deep_links([targets](std::vector<std::string> addresses) { handle_deep_links(targets, addresses); });
  return {};
}

}  // namespace velmor::bridge
