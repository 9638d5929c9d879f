// The HTTP client of the updater on libcurl. One thread drives every transfer through
// libcurl's multi interface, so a request holds no worker while it waits for the
// server; its callback runs on that thread when the exchange has ended.
//
// Only https, for the first request and every redirect (at most 10 are followed), and
// TLS is always verified, peer and host name; what may change is which certificates are
// trusted (Options::ca_file). The proxy comes from the process's proxy variables only
// (proxy_from_environment), never from the system's settings.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updates/http.h"

namespace velmor::updates {

// A lookup of one environment variable; nullopt when unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment process_environment();

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts that bypass it, in the variables' own syntax
};

// For an https request: https_proxy, then HTTPS_PROXY, all_proxy, ALL_PROXY; for http:
// http_proxy, all_proxy, ALL_PROXY (an upper-case HTTP_PROXY may be set by a web
// server from a request header, so it is never read). no_proxy, then NO_PROXY, name
// the exceptions. Empty variables count as unset.
ProxyChoice proxy_from_environment(std::string_view scheme, const Environment& environment);

class CurlClient final : public HttpClient {
 public:
  struct Options {
    // Certificates to trust instead of the system's (the dev build and tests).
    std::optional<std::string> ca_file;
    // A proxy for every request instead of the environment's (the dev build).
    std::optional<std::string> proxy;
    Environment environment = process_environment();
  };

  static expected<std::unique_ptr<CurlClient>, Error> create(Options options);
  // Ends the transfers in flight; their callbacks are dropped unrun. Never call it from
  // one of the client's own callbacks.
  ~CurlClient() override;

  void get(HttpRequest request, OnceFunction<void(HttpResult)> done) override;

 private:
  struct State;
  explicit CurlClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmor::updates
