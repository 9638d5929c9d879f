// The web-app origin: scheme "https", the web app host, no explicit port. Every
// comparison against it is exact: no subdomain or suffix match, and an explicit port
// never matches (the parser already drops a written-out 443).
#pragma once

#include <string>
#include <string_view>

#include "base/url.h"
#include "shell/hosts.h"

namespace velmor::shell {

// Whether `address` has the web-app origin, whatever user name or password it carries
// (an origin has none: the inside of a blob: address is read this way).
inline bool is_web_app_origin(const url::Url& address) {
  return address.scheme() == "https" && address.host() && *address.host() == hosts::web_app && !address.port();
}

// Whether `page` is a page of `origin`: the same scheme and host, neither with an
// explicit port, and no user name or password on the page; any path (an https
// address's always starts with the origin's "/"). An origin without a host matches
// nothing. The one comparison of a page against an origin, for the web app's and for
// the permission set's.
inline bool is_page_on_origin(const url::Url& page, const url::Url& origin) {
  return origin.host() && !origin.port() && page.scheme() == origin.scheme() && page.host() == origin.host() &&
         !page.port() && page.username().empty() && page.password().empty();
}

// The origin as text, "https://<web app host>".
inline std::string web_app_origin() { return "https://" + std::string(hosts::web_app); }

// Whether a page at `address` is the web app's: an address on the web-app origin without
// user name or password. The one answer for every place that asks whether the web app
// is on the screen or calling.
inline bool is_web_app_page(std::string_view address) {
  // Parsed once; the host is fixed at build time, so it always parses.
  static const url::Url origin = url::parse(web_app_origin()).value_or(url::Url());
  auto parsed = url::parse(address);
  return parsed && is_page_on_origin(*parsed, origin);
}

}  // namespace velmor::shell
