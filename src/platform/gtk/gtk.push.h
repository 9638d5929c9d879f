// Registration with a push service on Linux. Linux has no push service of its own; the
// development build can be pointed at the loopback push simulator (tools/push), which
// plays the service's part: it hands out a device token for each registered program and
// forwards alerts sent to it. Without one, no program here is entitled to alerts and a
// registration fails.
//
// The simulator's device channel: the program asks "GET /device" and keeps the answer
// open; the body is one JSON object per line (gtk.push_line.h). Closing the channel
// unregisters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <span>

#include "platform/gtk/gtk.push_line.h"
#include "platform/page_call.h"

namespace velmor::gtk {

// The device channel of one program: opened by a registration, closed by unregistering.
// Everything it hears goes to its listener, on the main thread.
class PushRegistration {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void token(std::span<const std::uint8_t> token) = 0;
    virtual void failed() = 0;
    virtual void alert(const platform::Json& payload) = 0;
  };

  // `service`: "host:port" of the push service; empty for none.
  PushRegistration(std::string service, Listener& listener) : service_(std::move(service)), listener_(listener) {}
  ~PushRegistration();
  PushRegistration(const PushRegistration&) = delete;
  PushRegistration& operator=(const PushRegistration&) = delete;

  bool configured() const { return !service_.empty(); }
  // Main thread. Opens the device channel, or reports the token it already has again.
  // The outcome comes from the loop, never inside the call.
  void register_for_token();
  // Main thread. Closes the device channel.
  void unregister();

 private:
  struct Channel;
  void channel_message(const PushMessage& message);
  void channel_ended(bool had_token);

  std::string service_;
  Listener& listener_;
  std::shared_ptr<Channel> channel_;
  std::optional<std::vector<std::uint8_t>> token_;  // of the open channel
};

}  // namespace velmor::gtk
