#include "alerts/alert_events.h"

#include "alerts/messages.h"
#include "alerts/push_bridge.h"
#include "alerts/routing.h"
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

bool awaiting_token(PushBridge& bridge) {
  auto awaiting = bridge.state.with_lock([](PushState& s) { return s.awaiting_token; });
  return awaiting && *awaiting;
}

}  // namespace

void AlertEvents::token_received(std::span<const std::uint8_t> device_token) {
  check_main_thread("alerts::AlertEvents::token_received");
  if (!awaiting_token(*bridge_)) return;  // not wanted
  if (device_token.size() < shortest_token || device_token.size() > longest_token) {
    bridge_->registration_outcome.set(RegistrationFailure{unavailable});
    return;
  }
  // awaiting_token stays true: a later token replaces this one.
  bridge_->registration_outcome.set(DeviceToken{lowercase_hex(device_token)});
}

void AlertEvents::registration_failed() {
  check_main_thread("alerts::AlertEvents::registration_failed");
  if (!awaiting_token(*bridge_)) return;
  bridge_->registration_outcome.set(RegistrationFailure{unavailable});
}

platform::AlertStyle AlertEvents::style_in_front() { return {.show = true, .sound = true, .badge = false}; }

void AlertEvents::alert_opened(std::optional<std::string> route) {
  // Every kind of response counts: which action the user chose is not looked at. A
  // poisoned state drops the route; the main thread is asked all the same.
  (void)bridge_->state.with_lock([&](PushState& s) { s.pending_route = std::move(route).value_or(std::string()); });
  // A refusal leaves the route pending.
  (void)bridge_->windows.post([bridge = bridge_] { route_opened_alert(*bridge); });
}

}  // namespace velmor::alerts
