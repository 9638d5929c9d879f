// Alerts on a freedesktop desktop: shown through the desktop's notification service
// (GNotification), each with a default action that brings a click back to the program
// as an opened alert. There is no permission prompt: the desktop's own settings decide
// what is shown, so permission is granted wherever the notification service can be
// reached, over the application's session bus. Endpoints and messages come from the
// session's UnifiedPush distributor (gtk.unifiedpush.h); the development build can use
// the loopback push simulator of gtk.push.h in its place.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/alerts.h"
#include "platform/gtk/gtk.push.h"
#include "platform/gtk/gtk.unifiedpush.h"
#include "platform/page_call.h"

namespace velmor::gtk {

// Whether a program on this desktop may have alerts: the notification service is
// reached over the session bus, and knows only a program that runs from its installed
// layout (platform/installed_layout.h).
bool linux_alerts_available(GApplication* app);

class Alerts final : public platform::AlertService,
                     private PushRegistration::Listener,
                     private UnifiedPush::Listener {
 public:
  // `push_service`: "host:port" of the loopback push simulator; empty for the session's
  // UnifiedPush distributor, as on every Linux desktop.
  explicit Alerts(std::string push_service) : push_(std::move(push_service), *this), distributor_(*this) {}
  ~Alerts() override;

  // Main thread, once the application is registered: adds the action that an opened
  // notification activates, settles whether this program may have alerts, and serves
  // the UnifiedPush connector, its connection token kept in `data_folder` (none: empty).
  void attach(GApplication* app, const std::filesystem::path& data_folder = {});

  bool alerts_available() override;
  // Registration is possible wherever the connector is served on the session bus (or
  // the simulator is configured); whether a distributor is there is found out then.
  bool signed_for_push() override { return push_.configured() || distributor_.attached(); }
  bool listen(std::shared_ptr<platform::AlertEvents> events) override;
  void request_permission(platform::AlertStyle style, OnceFunction<void(bool granted)> done) override;
  void register_for_token() override;
  void unregister() override;
  void show_alert(const platform::Json& payload) override { alert(payload); }

  // The action of an opened notification, with its number as the target.
  static constexpr const char* opened_action = "velmor-alert-opened";

 private:
  struct Shown {
    std::uint64_t number;
    std::optional<std::string> route;
  };
  // From the push service.
  void token(std::span<const std::uint8_t> token) override;
  void failed() override;
  // An alert, with its payload ("aps" and the sender's own keys). Shown as the program
  // chooses; before it listens, as a banner.
  void alert(const platform::Json& payload) override;
  // From the distributor.
  void endpoint(std::string_view endpoint) override;
  void no_distributor() override;
  void ended() override;
  void message(std::span<const std::uint8_t> body) override;

  void show(const platform::Json& payload);
  void opened(std::uint64_t number);

  PushRegistration push_;
  UnifiedPush distributor_;
  GApplication* app_ = nullptr;
  std::atomic<bool> available_ = false;  // asked from workers
  GSimpleAction* action_ = nullptr;
  std::shared_ptr<platform::AlertEvents> events_;
  // Notifications on screen, oldest first; the oldest are forgotten past a limit, and
  // a click on one of them does nothing then.
  std::deque<Shown> shown_;
};

// What an alert's notification says, from the payload's "aps" "alert": a text (the
// body) or {"title", "body"}. The title is the application's name when none is given.
struct AlertText {
  std::string title;
  std::string body;
};
AlertText alert_text(const platform::Json& payload, const std::string& app_name);

// The route an opened alert carries: the text under "route", nullopt when absent or not
// text.
std::optional<std::string> alert_route(const platform::Json& payload);

}  // namespace velmor::gtk
