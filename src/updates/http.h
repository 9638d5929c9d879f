// The updater's HTTP client, as a narrow interface: one GET, answered once through a
// callback, so that no thread waits for the server. The libcurl client (curl_client.h)
// is the real one; tests answer requests by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/once_function.h"

namespace velmor::updates {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // Accept among them
  std::string user_agent;                                     // "name/version"
  // Covers the whole exchange, from connecting to the end of the body; none: no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // Plain http, for the first request and for redirects (dangerousInsecureTransportProtocol).
  bool allow_insecure_transport = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // A longer body fails the request.
  std::optional<std::size_t> max_body;
  // Called for each piece of the body as it arrives, with the declared total length
  // when the server gave one. On the client's own thread.
  std::function<void(std::size_t piece, std::optional<std::uint64_t> total)> on_piece;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase; for HTTP/2 the standard one
  std::string body;
};

// A failed exchange (no connection, TLS, time limit, redirects, body too long) carries
// the client's own text.
using HttpResult = expected<HttpResponse, Error>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any thread. Starts the request and returns; `done` runs once, on a thread of the
  // client's choosing, unless the client is destroyed first, which drops it unrun.
  virtual void get(HttpRequest request, OnceFunction<void(HttpResult)> done) = 0;
};

// The standard reason phrase of `status` ("Not Found"), empty for codes without one.
std::string reason_phrase(long status);

}  // namespace velmor::updates
