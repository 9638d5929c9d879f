// The updater's HTTP client, as a narrow interface: one GET, answered once through a
// callback, so that no thread waits for the server. The libcurl client (curl_client.h)
// is the real one; tests answer requests by hand. A request is always https with the
// certificate and its host name checked: there is no field that could turn that off,
// so no build (and no setting a server could influence) has a way to update over an
// unchecked connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
  // A longer body fails the request.
  std::optional<std::size_t> max_body;
  // A transfer slower than `bytes_per_second` on average over `seconds` fails: a
  // request without a time limit still ends when the server stops sending.
  struct LowSpeedLimit {
    long bytes_per_second;
    long seconds;
  };
  std::optional<LowSpeedLimit> low_speed_limit;
  // Called for each piece of the body as it arrives, with the total length that the
  // server declared, if any (passed on as it is: it neither limits nor checks the
  // body). When set, the pieces are the caller's to keep and HttpResponse::body stays
  // empty, for bodies too large to hold twice; returning false fails the request. Only
  // the final response's body arrives here, never a followed redirect's. On the
  // client's own thread.
  std::function<bool(std::string_view piece, std::optional<std::uint64_t> total)> on_piece;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase; for HTTP/2 the standard one
  std::string body;    // empty when the request had its own on_piece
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
