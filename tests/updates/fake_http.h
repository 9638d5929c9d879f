// An HTTP client for tests: requests wait in a queue until the test answers them, or
// are answered at once from a script of answers by address. A request with its own
// on_piece gets the body through it, in pieces, with its length as the declared total.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "updates/http.h"

namespace velmor::updates::testing {

class FakeHttp final : public HttpClient {
 public:
  struct Pending {
    HttpRequest request;
    OnceFunction<void(HttpResult)> done;
  };

  // Answers for addresses, used at once by get(); other requests wait in `pending`.
  std::map<std::string, HttpResult> script;
  std::vector<HttpRequest> requests;  // every request, in order

  void get(HttpRequest request, OnceFunction<void(HttpResult)> done) override {
    std::unique_lock lock(mutex_);
    requests.push_back(request);
    auto it = script.find(request.url);
    if (it == script.end()) {
      pending_.push_back({std::move(request), std::move(done)});
      return;
    }
    HttpResult answer = it->second;
    lock.unlock();
    deliver(request, std::move(done), std::move(answer));
  }

  size_t waiting() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  // Answers the oldest waiting request; false when none waits.
  bool answer(HttpResult result) {
    std::unique_lock lock(mutex_);
    if (pending_.empty()) return false;
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    deliver(next.request, std::move(next.done), std::move(result));
    return true;
  }

  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.url);
    return out;
  }

 private:
  static void deliver(const HttpRequest& request, OnceFunction<void(HttpResult)> done, HttpResult result) {
    if (result && request.on_piece) {
      const std::string body = std::exchange(result->body, std::string());
      constexpr size_t piece = 64 * 1024;
      for (size_t at = 0; at < body.size(); at += piece) {
        if (!request.on_piece(std::string_view(body).substr(at, piece), body.size())) {
          result = unexpected(Error{"the response body could not be kept"});
          break;
        }
      }
    }
    std::move(done)(std::move(result));
  }

  std::mutex mutex_;
  std::deque<Pending> pending_;
};

inline HttpResult status(long code, std::string body = {}) {
  return HttpResponse{code, reason_phrase(code), std::move(body)};
}
inline HttpResult network_error(std::string text) { return unexpected(Error{std::move(text)}); }

}  // namespace velmor::updates::testing
