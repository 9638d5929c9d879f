// Alerts on a freedesktop desktop: shown through the desktop's notification service
// (GNotification), each with a default action that brings a click back to the program
// as an opened alert. There is no permission prompt: the desktop's own settings decide
// what is shown, so permission is granted wherever the notification service can be
// reached, over the application's session bus.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/notifications.h"
#include "platform/object_table.h"
#include "platform/page_call.h"

namespace velmor::gtk {

class NotificationCenter final : public platform::NotificationCenter {
 public:
  explicit NotificationCenter(platform::ObjectTable& runtime) : runtime_(runtime) {}
  ~NotificationCenter() override;

  // Main thread, once the application exists: adds the action that an opened
  // notification activates.
  void attach(GApplication* app);

  void request_authorization(std::uint32_t options,
                             OnceFunction<void(bool granted, std::optional<std::string> error)> done) override;
  void set_delegate(platform::ObjectRuntime::ClassRef delegate_class,
                    std::shared_ptr<platform::NotificationDelegate> delegate) override;

  // Main thread. An alert from the push service, with its payload ("aps" and the
  // sender's own keys). Shown as the delegate chooses; without one, as a banner.
  void present(const platform::Json& payload);

  // The action of an opened notification, with its number as the target.
  static constexpr const char* opened_action = "velmor-alert-opened";

 private:
  struct Shown {
    std::uint64_t number;
    std::optional<std::string> route;
  };
  std::shared_ptr<platform::NotificationDelegate> delegate_for(const char* selector) const;
  void show(const platform::Json& payload);
  void opened(std::uint64_t number);

  platform::ObjectTable& runtime_;
  GApplication* app_ = nullptr;
  GSimpleAction* action_ = nullptr;
  std::optional<platform::ObjectRuntime::ClassRef> delegate_class_;
  std::shared_ptr<platform::NotificationDelegate> delegate_;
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
