/*
 * Turns a push alert's payload into a desktop notification and brings a click on it back to the
 * delegate. present() lets the delegate decide if it has the method for that, and otherwise goes
 * straight to show(). show() files a random number with the alert's route in shown_ and sends that
 * number as the target of the notification's default action; its activation reaches opened(),
 * which looks the number up and hands over the route. attach() has to come first: without an
 * application nothing is shown and authorization is refused.
 */
#include "platform/gtk/gtk.notifications.h"

#include <algorithm>

#include "platform/gtk/gtk.util.h"
#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

// Enough for any desktop's notification list; older notifications are long gone.
constexpr std::size_t remembered_notifications = 64;

// Looked up by delegate_for(): the delegate is called only if its class has a method under the
// selector concerned.
const char* will_present_selector = "userNotificationCenter:willPresentNotification:withCompletionHandler:";
const char* did_receive_selector = "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:";

std::string text_of(const platform::Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Numbers nobody else can guess: the application's actions are reachable over the
// session bus, and a made-up number must not open an alert.
std::uint64_t unguessable_number() {
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return (std::uint64_t{g_random_int()} << 32) | g_random_int();
}

}  // namespace

// Each missing or mistyped level falls back to what is known so far. With the name "App", {"aps":
// {"alert": "Hi"}} gives title "App" and body "Hi"; a payload without "aps" gives "App" and an
// empty body.
AlertText alert_text(const platform::Json& payload, const std::string& app_name) {
  AlertText text{app_name, ""};
  if (!payload.is_object()) return text;
  auto aps = payload.find("aps");
  if (aps == payload.end() || !aps->is_object()) return text;
  auto alert = aps->find("alert");
  if (alert == aps->end()) return text;
  if (alert->is_string()) {
    text.body = alert->get<std::string>();
  } else if (alert->is_object()) {
    // An absent key becomes a null value, which text_of() turns into "" like any other non-text.
    // An empty title therefore leaves the application's name in place.
    if (auto title = text_of(alert->value("title", platform::Json())); !title.empty()) text.title = title;
    text.body = text_of(alert->value("body", platform::Json()));
  }
  return text;
}

std::optional<std::string> alert_route(const platform::Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto route = payload.find("route");
  if (route == payload.end() || !route->is_string()) return std::nullopt;
  return route->get<std::string>();
}

NotificationCenter::~NotificationCenter() {
  // The action's handler holds a bare pointer to this object, so the action leaves the
  // application's map before the own reference is dropped.
  if (app_ && action_) g_action_map_remove_action(G_ACTION_MAP(app_), opened_action);
  if (action_) g_object_unref(action_);
}

void NotificationCenter::attach(GApplication* app) {
  platform::check_main_thread("gtk::NotificationCenter::attach");
  app_ = app;
  // The parameter type must stay the same as that of the target set in show(), a uint64.
  action_ = g_simple_action_new(opened_action, G_VARIANT_TYPE_UINT64);
  connect(
      action_, "activate",
      +[](GSimpleAction*, GVariant* parameter, gpointer self) {
        if (parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_UINT64)) {
          static_cast<NotificationCenter*>(self)->opened(g_variant_get_uint64(parameter));
        }
      },
      this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action_));
}

void NotificationCenter::request_authorization(std::uint32_t,
                                               OnceFunction<void(bool, std::optional<std::string>)> done) {
  platform::check_main_thread("gtk::NotificationCenter::request_authorization");
  // Read at the time of the call; the posted answer reports this state even if the connection
  // changes meanwhile.
  const bool reachable = app_ && g_application_get_dbus_connection(app_);
  // Answered from the loop, as the system's answer would be, never inside the call.
  auto answer = [done = std::move(done), reachable]() mutable {
    if (reachable) {
      std::move(done)(true, std::nullopt);
    } else {
      std::move(done)(false, std::string("the desktop's notification service cannot be reached"));
    }
  };
  (void)post_to_main(std::move(answer));
}

void NotificationCenter::set_delegate(platform::ObjectRuntime::ClassRef delegate_class,
                                      std::shared_ptr<platform::NotificationDelegate> delegate) {
  platform::check_main_thread("gtk::NotificationCenter::set_delegate");
  delegate_class_ = delegate_class;
  delegate_ = std::move(delegate);
}

// Null means "use the default": present() then shows the alert, opened() drops the click. The
// returned reference keeps the delegate alive during the call, even if set_delegate() replaces it.
std::shared_ptr<platform::NotificationDelegate> NotificationCenter::delegate_for(const char* selector) const {
  if (!delegate_ || !delegate_class_ || !runtime_.has_program_method(*delegate_class_, selector)) return nullptr;
  return delegate_;
}

void NotificationCenter::present(const platform::Json& payload) {
  platform::check_main_thread("gtk::NotificationCenter::present");
  auto delegate = delegate_for(will_present_selector);
  if (!delegate) {
    show(payload);
    return;
  }
  // The delegate may answer later, from any thread; the notification is shown on the
  // main thread, if the loop still runs by then.
  delegate->will_present([this, payload](std::uint32_t options) {
    if (!(options & (banner | alert))) return;  // sound or badge alone show nothing here
    (void)post_to_main([this, payload] { show(payload); });
  });
}

void NotificationCenter::show(const platform::Json& payload) {
  if (!app_) return;
  const Shown shown{unguessable_number(), alert_route(payload)};
  shown_.push_back(shown);
  // One in, at most one out: the 65th entry pushes out the first, so the list never stays above
  // 64.
  if (shown_.size() > remembered_notifications) shown_.pop_front();

  const AlertText text = alert_text(payload, g_get_application_name() ? g_get_application_name() : "");
  GObjectPtr<GNotification> notification(g_notification_new(text.title.c_str()));
  if (!text.body.empty()) g_notification_set_body(notification.get(), text.body.c_str());
  // The action is added to the application's map under its bare name, but a notification has to
  // refer to it with the "app." prefix.
  const std::string action = std::string("app.") + opened_action;
  g_notification_set_default_action_and_target_value(notification.get(), action.c_str(),
                                                     g_variant_new_uint64(shown.number));
  // A notification sent under an id already in use replaces the earlier one; the number in the id
  // keeps alerts apart.
  const std::string id = "alert-" + std::to_string(shown.number);
  g_application_send_notification(app_, id.c_str(), notification.get());
}

void NotificationCenter::opened(std::uint64_t number) {
  platform::check_main_thread("gtk::NotificationCenter::opened");
  auto it = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.number == number; });
  // The number was opened before or has been pushed out of the list.
  if (it == shown_.end()) return;
  // The route is moved out before erase() invalidates the iterator, and the entry is gone before
  // the delegate runs, so a second activation with the same number does nothing.
  auto route = std::move(it->route);
  shown_.erase(it);
  if (auto delegate = delegate_for(did_receive_selector)) delegate->did_receive_response(std::move(route), [] {});
}

}  // namespace velmor::gtk
