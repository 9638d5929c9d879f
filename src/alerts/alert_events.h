// What the desktop reports about alerts, and what the program does with it: the token
// or failure of a registration, how an alert shows while the application is in front,
// and an alert the user opened.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/alerts.h"

namespace velmor::alerts {

struct PushAlerts;

class AlertEvents final : public platform::AlertEvents {
 public:
  explicit AlertEvents(std::shared_ptr<PushAlerts> push) : push_(std::move(push)) {}
  // A token of 32 to 100 bytes becomes the outcome as lowercase hex; any other length
  // is a failure. Ignored unless a granted enable awaits a token.
  void token_received(std::span<const std::uint8_t> device_token) override;
  // Ignored unless a granted enable awaits a token.
  void registration_failed() override;
  // The enable that awaits a token is told that a distributor is needed.
  void no_push_service() override;
  // The subscription for the endpoint and the device's keys (made on first use) becomes
  // the outcome, and messages are read from now on; an endpoint that is no web address,
  // or keys that cannot be had, are a failure. Ignored unless a granted enable awaits a
  // token.
  void endpoint_received(std::string_view endpoint) override;
  // Messages are no longer read; an enable that awaits its token is told alerts are off.
  void registration_ended() override;
  // Decrypted and read (read_web_push_alert), then shown; a message that is refused, or
  // that comes while no endpoint is registered, is dropped with one diagnostic line.
  void web_push_message(std::span<const std::uint8_t> body) override;
  // Banner and sound; no badge. The alert's route is not looked at.
  platform::AlertStyle style_in_front() override;
  // Keeps the route (the empty text when there is none) as the one pending route and
  // hands the routing to the main thread, without waiting for it.
  void alert_opened(std::optional<std::string> route) override;

 private:
  const std::shared_ptr<PushAlerts> push_;
};

}  // namespace velmor::alerts
