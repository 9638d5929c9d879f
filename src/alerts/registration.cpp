#include "alerts/registration.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "alerts/messages.h"
#include "alerts/push_bridge.h"
#include "base/diagnostics.h"
#include "base/main_thread.h"
#include "base/oneshot.h"

namespace velmor::alerts {
namespace {

using platform::Json;
using platform::Reply;

// How long a granted registration may take to deliver its token or its failure. No
// limit applies while the permission prompt is open.
constexpr auto token_deadline = std::chrono::seconds(10);

// The main thread's answer to the permission step: whether a registration was started
// (false: not granted, or overtaken).
using PermissionAnswer = bool;

// The sending end of the permission answer, taken at most once: the system owns the
// completion and may keep copies of it.
class SenderSlot {
 public:
  explicit SenderSlot(rt::Sender<PermissionAnswer> sender) : sender_(std::move(sender)) {}
  std::optional<rt::Sender<PermissionAnswer>> take() {
    std::lock_guard lock(mu_);
    return std::exchange(sender_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<rt::Sender<PermissionAnswer>> sender_;
};

// The one push environment the program is signed for and registers in.
constexpr const char* push_environment = "production";

Reply enable_reply(bool granted, std::optional<std::string> token) {
  // nlohmann's objects keep their keys sorted: "environment", "granted", "token".
  return Reply::success(Json{{"environment", push_environment},
                             {"granted", granted},
                             {"token", token ? Json(std::move(*token)) : Json(nullptr)}});
}

// Main thread, after the user's answer: the request goes on only while it is the
// latest. awaiting_token is set before the registration starts, so a callback that
// follows at once is accepted.
void start_registration(PushBridge& bridge, std::uint64_t generation, bool granted,
                        rt::Sender<PermissionAnswer> sender) {
  // Only ever posted to the main thread: anywhere else is a broken contract, not a
  // reply for the page.
  check_main_thread("alerts::start_registration");
  auto current = bridge.state.with_lock([&](PushState& s) {
    if (s.generation != generation) return false;
    s.awaiting_token = granted;
    return true;
  });
  if (!current || !*current || !granted) {
    std::move(sender).send(false);
    return;
  }
  bridge.service.register_for_token();
  std::move(sender).send(true);
}

// Main thread: the permission prompt. Its completion comes on a thread of the system's
// choosing and only hands the answer back to the main thread.
void request_permission(std::shared_ptr<PushBridge> bridge, std::shared_ptr<SenderSlot> slot,
                        std::uint64_t generation) {
  check_main_thread("alerts::request_permission");
  bridge->service.request_permission(
      {.show = true, .sound = true, .badge = false},
      [bridge, slot = std::move(slot), generation](bool granted) {
        auto sender = slot->take();
        if (!sender) return;
        auto step = [bridge, generation, granted, sender = std::move(*sender)]() mutable {
          start_registration(*bridge, generation, granted, std::move(sender));
        };
        // A refused hand-over destroys the step, and the sender in it, inside post().
        if (!bridge->windows.post(std::move(step))) {
          bridge->registration_outcome.set(RegistrationFailure{unavailable});
        }
      });
}

// The outcome of the registration that `generation` started, within the deadline.
Reply await_token(PushBridge& bridge, std::uint64_t generation) {
  const auto deadline = bridge.clock.now() + token_deadline;
  auto outcome = bridge.registration_outcome.reader();
  for (;;) {
    auto seen = outcome.current();
    if (auto* token = std::get_if<DeviceToken>(&seen.value)) {
      auto reply = bridge.state.with_lock([&](PushState& s) {
        if (s.generation != generation || !s.awaiting_token) return Reply::failure(alerts_off);
        return enable_reply(true, token->hex);
      });
      return reply ? *reply : Reply::failure(unavailable);
    }
    if (auto* failure = std::get_if<RegistrationFailure>(&seen.value)) return Reply::failure(failure->message);
    switch (outcome.wait_changed_until(seen.version, deadline, bridge.clock)) {
      case rt::WatchWait::changed: break;
      case rt::WatchWait::closed: return Reply::failure(unavailable);
      case rt::WatchWait::timed_out: return Reply::failure(could_not_connect);
    }
  }
}

// Takes the next generation for a new request and stops awaiting a token: whatever an
// older request started no longer counts.
std::optional<std::uint64_t> begin_request(PushBridge& bridge) {
  auto generation = bridge.state.with_lock([](PushState& s) {
    s.awaiting_token = false;
    return ++s.generation;
  });
  if (!generation) return std::nullopt;
  return *generation;
}

}  // namespace

Reply push_enable(const std::shared_ptr<PushBridge>& bridge) {
  check_off_main_thread(bridge->windows, "alerts::push_enable");
  if (!bridge->service.alerts_available()) return Reply::failure(open_installed_app);
  if (!bridge->service.signed_for_push()) return Reply::failure(needs_signed_app);
  if (!bridge->available) return Reply::failure(unavailable);

  auto generation = begin_request(*bridge);
  if (!generation) return Reply::failure(unavailable);
  // No outcome from before this request may answer it.
  bridge->registration_outcome.set(std::monostate{});

  // The slot goes with the request: once the system drops the completion, the sender
  // goes too and the wait below ends.
  auto [sender, receiver] = rt::oneshot<PermissionAnswer>();
  auto request = [bridge, generation = *generation, slot = std::make_shared<SenderSlot>(std::move(sender))]() mutable {
    request_permission(bridge, std::move(slot), generation);
  };
  if (!bridge->windows.post(std::move(request))) return Reply::failure(unavailable);
  // No time limit: the user may take as long as they like over the prompt.
  auto answer = receiver.wait();
  if (!answer) return Reply::failure(unavailable);
  if (!*answer) return enable_reply(false, std::nullopt);
  return await_token(*bridge, *generation);
}

Reply push_disable(const std::shared_ptr<PushBridge>& bridge) {
  check_off_main_thread(bridge->windows, "alerts::push_disable");
  if (!bridge->service.alerts_available()) return Reply::failure(open_installed_app);
  if (!bridge->available) return Reply::failure(unavailable);

  auto generation = begin_request(*bridge);
  if (!generation) return Reply::failure(unavailable);
  // Ends an enable that waits for its token.
  bridge->registration_outcome.set(RegistrationFailure{alerts_off});

  // Main thread: unregister unless a later request has taken over since. False when
  // the state could not be read, so that nothing was unregistered.
  auto unregister = [bridge, generation = *generation] {
    check_main_thread("alerts::push_disable's unregister step");
    auto latest = bridge->state.with_lock(
        [&](PushState& s) { return s.generation == generation && !s.awaiting_token; });
    if (!latest) return false;
    if (*latest) bridge->service.unregister();
    return true;
  };
  auto [sender, receiver] = rt::oneshot<bool>();
  if (!bridge->windows.post([unregister, sender = std::move(sender)]() mutable {
        std::move(sender).send(unregister());
      })) {
    return Reply::failure(unavailable);
  }
  auto unregistered = receiver.wait();
  if (!unregistered) return Reply::failure(unavailable);
  if (!*unregistered) {
    diag("alerts could not be turned off: their state is unusable");
    return Reply::failure(unavailable);
  }
  return Reply::success(nullptr);
}

}  // namespace velmor::alerts
