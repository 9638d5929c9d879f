// An update server for tests of the whole program: it answers every request at once and
// has nothing newer, so that the start-up's silent check never reaches the network.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "startup.h"
#include "updates/http.h"

namespace velmor::test_support {

struct NothingNewer final : updates::HttpClient {
  void get(updates::HttpRequest request, OnceFunction<void(updates::HttpResult)> done) override {
    std::move(done)(updates::HttpResponse{204, "No Content", ""});
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(request));
    answered_.notify_all();
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(seen_.size());
  }
  // The requests answered so far, in order.
  std::vector<updates::HttpRequest> requests_seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Any thread: until `count` requests have been answered.
  void wait_for_requests(int count) {
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return static_cast<int>(seen_.size()) >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<updates::HttpRequest> seen_;
};

// Makes the updater of the program started with `options` talk to a NothingNewer;
// returns it (owned by the program).
inline NothingNewer& serve_nothing_newer(StartupOptions& options) {
  auto client = std::make_unique<NothingNewer>();
  NothingNewer& server = *client;
  options.update_seams.http = std::move(client);
  return server;
}

}  // namespace velmor::test_support
