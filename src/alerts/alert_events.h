// What the desktop reports about alerts, and what the program does with it: the token
// or failure of a registration, how an alert shows while the application is in front,
// and an alert the user opened.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/alerts.h"

namespace velmor::alerts {

struct PushBridge;

class AlertEvents final : public platform::AlertEvents {
 public:
  explicit AlertEvents(std::shared_ptr<PushBridge> bridge) : bridge_(std::move(bridge)) {}
  // A token of 32 to 100 bytes becomes the outcome as lowercase hex; any other length
  // is a failure. Ignored unless a granted enable awaits a token.
  void token_received(std::span<const std::uint8_t> device_token) override;
  // Ignored unless a granted enable awaits a token.
  void registration_failed() override;
  // Banner and sound; no badge. The alert's route is not looked at.
  platform::AlertStyle style_in_front() override;
  // Keeps the route (the empty text when there is none) as the one pending route and
  // hands the routing to the main thread, without waiting for it.
  void alert_opened(std::optional<std::string> route) override;

 private:
  const std::shared_ptr<PushBridge> bridge_;
};

}  // namespace velmor::alerts
