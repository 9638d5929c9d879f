// The web-app origin: scheme "https", the web app host, no explicit port. Every
// comparison against it is exact: no subdomain or suffix match, and an explicit port
// never matches (the parser already drops a written-out 443).
#pragma once

#include <string>
#include <string_view>

#include "base/url.h"
#include "shell/hosts.h"

namespace velmor::shell {

inline bool is_web_app_origin(const url::Url& address) {
  return address.scheme() == "https" && address.host() && *address.host() == hosts::web_app && !address.port();
}

// Whether a page at `address` is the web app's: an address on the web-app origin without
// user name or password. The one answer for every place that asks whether the web app
// is on the screen or calling.
inline bool is_web_app_page(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && is_web_app_origin(*parsed) && parsed->username().empty() && parsed->password().empty();
}

// The origin as text, "https://<web app host>".
inline std::string web_app_origin() { return "https://" + std::string(hosts::web_app); }

}  // namespace velmor::shell
