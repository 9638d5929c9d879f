// Registration with a push service on Linux. Linux has no push service of its own; the
// development build can be pointed at the loopback push simulator (tools/push), which
// plays the service's part: it hands out a device token for each registered program and
// forwards alerts sent to it. Without one, no program here is entitled to alerts and a
// registration fails.
//
// The simulator's device channel: the program asks "GET /device" and keeps the answer
// open; the body is one JSON object per line: {"token": "<hex>"} or {"error": "<text>"}
// first, then {"alert": <payload>} for every alert sent. Closing the channel
// unregisters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/gtk/gtk.notifications.h"
#include "platform/notifications.h"
#include "platform/object_table.h"
#include "platform/page_call.h"

namespace velmor::gtk {

// One line of the device channel.
struct PushToken {
  std::vector<std::uint8_t> bytes;
};
struct PushRefusal {
  std::string text;
};
struct PushAlert {
  platform::Json payload;
};
using PushMessage = std::variant<std::monostate, PushToken, PushRefusal, PushAlert>;
// A line the channel does not know, or a token that is not hexadecimal, is nothing
// (std::monostate); a token of any length is taken as it is.
PushMessage parse_push_line(const std::string& line);

class RemoteNotifications final : public platform::RemoteNotifications {
 public:
  // `service`: "host:port" of the push service; empty for none. Alerts go to `center`.
  RemoteNotifications(std::string service, platform::ObjectTable& runtime, NotificationCenter& center);
  ~RemoteNotifications() override;

  void set_registration_delegate(std::shared_ptr<platform::RemoteRegistrationDelegate> delegate) override;
  // Opens the device channel, or reports the token it already has again.
  void register_for_remote() override;
  // Closes the device channel.
  void unregister_for_remote() override;

 private:
  struct Channel;
  void channel_message(const PushMessage& message);
  void channel_ended(bool had_token);
  void report_token(std::vector<std::uint8_t> token);
  void report_failure();
  std::shared_ptr<platform::RemoteRegistrationDelegate> delegate_for(const char* selector);

  std::string service_;
  platform::ObjectTable& runtime_;
  NotificationCenter& center_;
  std::shared_ptr<platform::RemoteRegistrationDelegate> delegate_;
  std::shared_ptr<Channel> channel_;
  std::optional<std::vector<std::uint8_t>> token_;  // of the open channel
};

// The program's entitlements as this desktop grants them: alerts in the production
// environment exactly when a push service is configured, and nothing else.
class Entitlements final : public platform::Entitlements {
 public:
  explicit Entitlements(bool push_service) : push_service_(push_service) {}
  expected<std::optional<Value>, Error> read(const std::string& key) override;

 private:
  bool push_service_;
};

}  // namespace velmor::gtk
