/*
 * Checks an address supplied by a page and, if a rule accepts it, sends it to the browser launcher
 * and answers the page. The text is parsed first, so unparsable input is refused before any rule
 * runs. One rule compares the raw text with a list; the other two examine the parsed parts, and
 * one match is enough. The responder is used up on the spot for a refusal, or moves into the
 * launcher's callback and is used up there.
 */
#include "bridge/external_links.h"

#include <algorithm>
#include <array>

#include "base/diagnostics.h"
#include "base/url.h"
#include "bridge/plan_credits.h"
#include "shell/hosts.h"

namespace velmor::bridge {
namespace {

using url::Url;

// Compared with the page's raw argument, character for character: a spelling the parser
// would normalise (a capital scheme, a default port) is not on the list.
const std::array<std::string, 7>& fixed_list() {
  // Built on the first call, because the strings are put together at run time; later calls get a
  // reference to the same array.
  static const std::array<std::string, 7> list = [] {
    const std::string site = "https://" + std::string(hosts::product_site);
    return std::array<std::string, 7>{plan_credits_address(),   site + "/legal#terms",       site + "/legal#privacy",
                                      site + "/affiliates",     site + "/affiliates#join",   site + "/affiliate-dashboard",
                                      site + "/affiliates/apply"};
  }();
  return list;
}

bool on_fixed_list(std::string_view raw) {
  const auto& list = fixed_list();
  return std::find(list.begin(), list.end(), raw) != list.end();
}

// Exact comparison: a subdomain of `host` does not match, nor does an address without a host.
bool host_is(const Url& address, std::string_view host) { return address.host() && *address.host() == host; }

// What both sign-in shapes share: https on the default port, no credentials, no fragment.
bool plain_https(const Url& address) {
  return address.scheme() == "https" && address.username().empty() && address.password().empty() &&
         !address.port() && !address.fragment();
}

constexpr std::string_view handoff_key = "desktop-handoff=";
constexpr size_t handoff_token_length = 43;  // 32 bytes in unpadded base64url

bool base64url_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The web app's page that hands a sign-in started on the desktop over to the browser.
bool desktop_handoff(const Url& address) {
  if (!plain_https(address) || !host_is(address, hosts::web_app) || address.path() != "/") return false;
  if (!address.query()) return false;
  const std::string_view query = *address.query();
  if (!query.starts_with(handoff_key)) return false;
  // Everything after the key counts as the token, so the key must come first and nothing may
  // follow: with the 16-character key an accepted query is exactly 59 characters long, and an
  // added "&x=1" fails.
  const std::string_view token = query.substr(handoff_key.size());
  return token.size() == handoff_token_length && std::all_of(token.begin(), token.end(), base64url_character);
}

// Host and path are checked as a pair, so one provider's path on the other's host is refused. The
// query must be non-empty, but its content is not examined.
bool identity_provider_authorize(const Url& address) {
  if (!plain_https(address) || !address.query() || address.query()->empty()) return false;
  return (host_is(address, hosts::sign_in_project) && address.path() == "/auth/v1/authorize") ||
         (host_is(address, hosts::google_authorization) && address.path() == "/o/oauth2/v2/auth");
}

}  // namespace

std::optional<std::string> external_address_to_open(std::string_view raw) {
  auto address = url::parse(raw);
  if (!address) return std::nullopt;
  // The list has to come as its own rule: entries such as "/legal#terms" carry a fragment, which
  // plain_https turns down.
  if (on_fixed_list(raw) || desktop_handoff(*address) || identity_provider_authorize(*address)) {
    return address->href();
  }
  return std::nullopt;
}

void open_external(platform::BrowserLauncher& browser, std::string_view raw, platform::Responder responder) {
  auto address = external_address_to_open(raw);
  if (!address) {
    diag("refused external address");
    return std::move(responder).fail(std::string(address_not_allowed));
  }
  browser.open(*address, [responder = std::move(responder)](velmor::Status opened) mutable {
    if (opened) return std::move(responder).succeed(nullptr);
    const std::string text = "could not open the browser: " + opened.error().message;
    diag(text);
    std::move(responder).fail(text);
  });
}

}  // namespace velmor::bridge
