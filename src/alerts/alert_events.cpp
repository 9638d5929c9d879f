#include "alerts/alert_events.h"

#include <utility>

#include "alerts/messages.h"
#include "alerts/push_alerts.h"
#include "alerts/routing.h"
#include "alerts/web_push_device.h"
#include "base/diagnostics.h"
#include "base/main_thread.h"

namespace velmor::alerts {
namespace {

constexpr std::size_t shortest_token = 32, longest_token = 100;

std::string lowercase_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

bool awaiting_token(PushAlerts& push) {
  auto awaiting = push.state.with_lock([](PushState& s) { return s.awaiting_token; });
  return awaiting && *awaiting;
}

}  // namespace

void AlertEvents::token_received(std::span<const std::uint8_t> device_token) {
  check_main_thread("alerts::AlertEvents::token_received");
  if (!awaiting_token(*push_)) return;  // not wanted
  if (device_token.size() < shortest_token || device_token.size() > longest_token) {
    push_->registration_outcome.set(RegistrationFailure{unavailable});
    return;
  }
  // awaiting_token stays true: a later token replaces this one.
  push_->registration_outcome.set(DeviceToken{lowercase_hex(device_token)});
}

void AlertEvents::registration_failed() {
  check_main_thread("alerts::AlertEvents::registration_failed");
  if (!awaiting_token(*push_)) return;
  push_->registration_outcome.set(RegistrationFailure{unavailable});
}

void AlertEvents::no_push_service() {
  check_main_thread("alerts::AlertEvents::no_push_service");
  if (!awaiting_token(*push_)) return;
  push_->registration_outcome.set(RegistrationFailure{no_distributor});
}

void AlertEvents::endpoint_received(std::string_view endpoint) {
  check_main_thread("alerts::AlertEvents::endpoint_received");
  if (!awaiting_token(*push_)) return;  // not wanted
  auto token = web_push_token(*push_, endpoint);
  if (!token) {
    diag("alerts: the distributor's registration is unusable: " + token.error());
    push_->registration_outcome.set(RegistrationFailure{unavailable});
    return;
  }
  // As with a token, a later endpoint replaces this one; messages are read from now on.
  (void)push_->state.with_lock([](PushState& s) { s.web_push_registered = true; });
  push_->registration_outcome.set(DeviceToken{std::move(*token)});
}

void AlertEvents::registration_ended() {
  check_main_thread("alerts::AlertEvents::registration_ended");
  auto was_awaiting = push_->state.with_lock([](PushState& s) {
    s.web_push_registered = false;
    return std::exchange(s.awaiting_token, false);
  });
  // An enable that waits is answered as a disable would answer it.
  if (was_awaiting && *was_awaiting) push_->registration_outcome.set(RegistrationFailure{alerts_off});
}

void AlertEvents::web_push_message(std::span<const std::uint8_t> body) {
  check_main_thread("alerts::AlertEvents::web_push_message");
  auto registered = push_->state.with_lock([](PushState& s) { return s.web_push_registered; });
  if (!registered || !*registered || !push_->device_keys) return diag("push message dropped: alerts are off");
  auto payload = read_web_push_alert(*push_->device_keys, body);
  if (!payload) return diag("push message dropped: " + payload.error());
  push_->service.show_alert(*payload);
}

platform::AlertStyle AlertEvents::style_in_front() { return {.show = true, .sound = true, .badge = false}; }

void AlertEvents::alert_opened(std::optional<std::string> route) {
  // Every kind of response counts: which action the user chose is not looked at. A
  // poisoned state drops the route; the main thread is asked all the same.
  (void)push_->state.with_lock([&](PushState& s) { s.pending_route = std::move(route).value_or(std::string()); });
  // A refusal leaves the route pending.
  (void)push_->windows.post([push = push_] { route_opened_alert(*push); });
}

}  // namespace velmor::alerts
