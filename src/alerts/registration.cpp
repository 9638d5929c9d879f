#include "alerts/registration.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "alerts/messages.h"
#include "alerts/push_alerts.h"
#include "base/diagnostics.h"
#include "base/main_thread.h"

namespace velmor::alerts {
namespace {

using platform::Json;
using platform::Reply;

// How long a granted registration may take to deliver its token or its failure. No
// limit applies while the permission prompt is open.
constexpr auto token_deadline = std::chrono::seconds(10);

// The one push environment the program is signed for and registers in.
constexpr const char* push_environment = "production";

Reply enable_reply(bool granted, std::optional<std::string> token) {
  // nlohmann's objects keep their keys sorted: "environment", "granted", "token".
  return Reply::success(Json{{"environment", push_environment},
                             {"granted", granted},
                             {"token", token ? Json(std::move(*token)) : Json(nullptr)}});
}

// The reply of one request, given once by whichever step ends it: the user's answer,
// the push service, the deadline or a later request. Nothing waits for it; the steps
// that may end the request share it. Dropped unanswered (the main thread gone, the
// prompt's completion destroyed unrun, the runtime ended before the deadline), it
// answers that alerts are unavailable.
class PendingReply {
 public:
  explicit PendingReply(platform::Responder responder) : responder_(std::move(responder)) {}
  ~PendingReply() {
    if (responder_) std::move(responder_).fail(unavailable);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Any thread. The first reply counts; later ones are dropped.
  void reply(Reply reply) {
    platform::Responder responder;
    {
      std::lock_guard lock(mu_);
      responder = std::move(responder_);
    }
    if (responder) std::move(responder).reply(std::move(reply));
  }

 private:
  std::mutex mu_;
  platform::Responder responder_;
};
using SharedReply = std::shared_ptr<PendingReply>;

// Answers the enable of `generation` from the registration's outcome, as soon as there
// is one: a token while this enable is still the latest and awaits it, or a failure.
// Until then it watches the outcome, holding no thread.
void answer_from_outcome(std::shared_ptr<PushAlerts> push, std::uint64_t generation, SharedReply reply) {
  auto outcome = push->registration_outcome.reader();
  auto seen = outcome.current();
  if (auto* token = std::get_if<DeviceToken>(&seen.value)) {
    auto answer = push->state.with_lock([&](PushState& s) {
      if (s.generation != generation || !s.awaiting_token) return Reply::failure(alerts_off);
      return enable_reply(true, token->value);
    });
    return reply->reply(answer ? std::move(*answer) : Reply::failure(unavailable));
  }
  if (auto* failure = std::get_if<RegistrationFailure>(&seen.value)) {
    return reply->reply(Reply::failure(failure->message));
  }
  outcome.when_changed(seen.version, [push = std::move(push), generation, reply](rt::WatchWait why) mutable {
    if (why == rt::WatchWait::closed) return reply->reply(Reply::failure(unavailable));
    answer_from_outcome(std::move(push), generation, std::move(reply));
  });
}

// Main thread, after the user's answer: the request goes on only while it is the
// latest. awaiting_token is set before the registration starts, so a callback that
// follows at once is accepted. The deadline starts now, not before the prompt.
void start_registration(const std::shared_ptr<PushAlerts>& push, std::uint64_t generation, bool granted,
                        SharedReply reply) {
  // Only ever posted to the main thread: anywhere else is a broken contract, not a
  // reply for the page.
  check_main_thread("alerts::start_registration");
  auto current = push->state.with_lock([&](PushState& s) {
    if (s.generation != generation) return false;
    s.awaiting_token = granted;
    return true;
  });
  // Not granted, or overtaken by a later request.
  if (!current || !*current || !granted) return reply->reply(enable_reply(false, std::nullopt));
  push->service.register_for_token();
  if (!push->runtime.after(token_deadline, [reply] { reply->reply(Reply::failure(could_not_connect)); })) {
    return reply->reply(Reply::failure(unavailable));
  }
  answer_from_outcome(push, generation, std::move(reply));
}

// Main thread: the permission prompt. Its completion comes on a thread of the system's
// choosing, at most once that counts (the system owns it and may keep copies), and only
// hands the answer back to the main thread.
void request_permission(const std::shared_ptr<PushAlerts>& push, std::uint64_t generation, SharedReply reply) {
  check_main_thread("alerts::request_permission");
  push->service.request_permission(
      {.show = true, .sound = true, .badge = false},
      [push, generation, reply, answered = std::make_shared<std::atomic<bool>>(false)](bool granted) {
        if (answered->exchange(true)) return;
        auto step = [push, generation, granted, reply] { start_registration(push, generation, granted, reply); };
        if (!push->windows.post(std::move(step))) reply->reply(Reply::failure(unavailable));
      });
}

// Takes the next generation for a new request and stops awaiting a token: whatever an
// older request started no longer counts.
std::optional<std::uint64_t> begin_request(PushAlerts& push) {
  auto generation = push.state.with_lock([](PushState& s) {
    s.awaiting_token = false;
    return ++s.generation;
  });
  if (!generation) return std::nullopt;
  return *generation;
}

}  // namespace

void push_enable(const std::shared_ptr<PushAlerts>& push, platform::Responder responder) {
  if (!push->service.alerts_available()) return std::move(responder).fail(open_installed_app);
  if (!push->service.signed_for_push()) return std::move(responder).fail(needs_signed_app);
  if (!push->available) return std::move(responder).fail(unavailable);

  auto generation = begin_request(*push);
  if (!generation) return std::move(responder).fail(unavailable);
  // No outcome from before this request may answer it; an older enable that still
  // watches the outcome looks again and finds itself overtaken once a token comes.
  push->registration_outcome.set(std::monostate{});

  auto reply = std::make_shared<PendingReply>(std::move(responder));
  // The prompt is asked for from the loop, as every step is: no step runs inside another.
  if (!push->windows.post([push, generation = *generation, reply] { request_permission(push, generation, reply); })) {
    reply->reply(Reply::failure(unavailable));
  }
}

void push_disable(const std::shared_ptr<PushAlerts>& push, platform::Responder responder) {
  if (!push->service.alerts_available()) return std::move(responder).fail(open_installed_app);
  if (!push->available) return std::move(responder).fail(unavailable);

  auto generation = begin_request(*push);
  if (!generation) return std::move(responder).fail(unavailable);
  // Messages from a distributor are read no more, whatever the unregister step finds.
  (void)push->state.with_lock([](PushState& s) { s.web_push_registered = false; });
  // Ends an enable that waits for its token.
  push->registration_outcome.set(RegistrationFailure{alerts_off});

  // Main thread: unregister unless a later request has taken over since; a state that
  // cannot be read leaves nothing unregistered, and says so.
  auto reply = std::make_shared<PendingReply>(std::move(responder));
  auto unregister = [push, generation = *generation, reply] {
    check_main_thread("alerts::push_disable's unregister step");
    auto latest = push->state.with_lock(
        [&](PushState& s) { return s.generation == generation && !s.awaiting_token; });
    if (!latest) {
      diag("alerts could not be turned off: their state is unusable");
      return reply->reply(Reply::failure(unavailable));
    }
    if (*latest) push->service.unregister();
    reply->reply(Reply::success(nullptr));
  };
  if (!push->windows.post(std::move(unregister))) reply->reply(Reply::failure(unavailable));
}

}  // namespace velmor::alerts
