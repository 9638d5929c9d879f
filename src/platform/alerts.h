// Alerts as the program needs them from a desktop: whether this program may have them
// at all, permission to show them, a device token from the push service (or, where a
// Web Push distributor serves the desktop, an endpoint and the encrypted messages sent
// to it), how one shows while the application is in front, and word that the user
// opened one. Each desktop maps these onto its own notification system
// (platform/mac/mac.alerts.mm, gtk/gtk.alerts.h); the rules about what they mean live
// in src/alerts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/once_function.h"

namespace velmor::platform {

// What an alert may do: the kinds the program asks permission for, and how one shows
// while the application is in front.
struct AlertStyle {
  bool show = false;   // on screen: an alert or banner
  bool sound = false;  // with its sound
  bool badge = false;  // a count on the application's icon
  bool operator==(const AlertStyle&) const = default;
};

// What the desktop tells the program. The backend holds it for the life of the process.
class AlertEvents {
 public:
  virtual ~AlertEvents() = default;
  // Main thread. The push service gave the device token that register_for_token asked
  // for; any length, valid only during the call.
  virtual void token_received(std::span<const std::uint8_t> device_token) = 0;
  // Main thread. The registration failed.
  virtual void registration_failed() = 0;
  // Main thread. There is nothing on this desktop to register with (on Linux: no
  // UnifiedPush distributor on the session bus); the user can change that.
  virtual void no_push_service() = 0;
  // Main thread. A Web Push distributor gave the address where the web app's server
  // sends this program's messages, in answer to register_for_token or later in place of
  // the one before; valid only during the call.
  virtual void endpoint_received(std::string_view endpoint) = 0;
  // Main thread. The push service ended the registration on its own: nothing more
  // arrives until the program registers again.
  virtual void registration_ended() = 0;
  // Main thread. A Web Push message for this program, as its sender encrypted it
  // (RFC 8291); valid only during the call. The program decrypts and reads it.
  virtual void web_push_message(std::span<const std::uint8_t> body) = 0;
  // Any thread. How an alert that arrives while the application is in front shows.
  virtual AlertStyle style_in_front() = 0;
  // Any thread. The user opened an alert. `route` is the text under "route" in the
  // alert's user information, nullopt when the key is absent or its value is not text.
  // The backend tells the system that the response is handled once this returns.
  virtual void alert_opened(std::optional<std::string> route) = 0;
};

class AlertService {
 public:
  virtual ~AlertService() = default;

  // Any thread. Whether this program, as it runs, may have alerts at all: on macOS an
  // installed application bundle; on Linux a program on a session bus.
  virtual bool alerts_available() = 0;
  // Any thread. Whether the program is signed for the push service's production
  // environment, without which no token is handed out.
  virtual bool signed_for_push() = 0;

  // Main thread, once. Routes the desktop's alert callbacks to `events` from now on;
  // false when the desktop will not deliver them (then nothing is routed).
  virtual bool listen(std::shared_ptr<AlertEvents> events) = 0;
  // Main thread. Asks the user to allow alerts of `style`; `done` runs at most once, on
  // a thread of the system's choosing, with whether they were allowed. It may never run
  // while the user leaves the prompt open; a request still open when the event loop
  // ends is dropped: `done` is destroyed unrun.
  virtual void request_permission(AlertStyle style, OnceFunction<void(bool granted)> done) = 0;
  // Main thread. Registers with the push service; the outcome arrives later through
  // AlertEvents, or never.
  virtual void register_for_token() = 0;
  virtual void unregister() = 0;
  // Main thread. Shows an alert whose payload the program read from a Web Push message:
  // the push service's own payload shape ("aps" with its "alert", and "route"). Where
  // the push service shows its alerts itself (macOS) no message reaches the program, so
  // nothing is shown here.
  virtual void show_alert(const nlohmann::json& payload) { (void)payload; }
};

}  // namespace velmor::platform
