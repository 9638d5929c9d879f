#include "platform/gtk/gtk.alerts.h"

#include <algorithm>

#include "platform/gtk/gtk.services.h"
#include "platform/gtk/gtk.util.h"
#include "platform/installed_layout.h"
#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

// Enough for any desktop's notification list; older notifications are long gone.
constexpr std::size_t remembered_notifications = 64;

std::string text_of(const platform::Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Numbers nobody else can guess: the application's actions are reachable over the
// session bus, and a made-up number must not open an alert.
std::uint64_t unguessable_number() {
  return (std::uint64_t{g_random_int()} << 32) | g_random_int();
}

}  // namespace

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

bool linux_alerts_available(GApplication* app) {
  // The desktop's notification service reaches the program over the session bus, and
  // knows it by the desktop entry an installation gave it: alerts are for the program
  // that runs from its installed layout, as on macOS they are for the installed app.
  if (!app || !g_application_get_dbus_connection(app)) return false;
  auto executable = running_executable();
  return executable && platform::layout_root_of(*executable).has_value();
}

Alerts::~Alerts() {
  if (app_ && action_) g_action_map_remove_action(G_ACTION_MAP(app_), opened_action);
  if (action_) g_object_unref(action_);
}

void Alerts::attach(GApplication* app, const std::filesystem::path& data_folder) {
  platform::check_main_thread("gtk::Alerts::attach");
  app_ = app;
  available_ = linux_alerts_available(app);
  // The simulator, where the development build is given one, stands in for the
  // distributor; the connector is served only for the program that may have alerts.
  if (available_ && !push_.configured() && !data_folder.empty()) {
    (void)distributor_.attach(g_application_get_dbus_connection(app), g_application_get_application_id(app),
                              data_folder / "push-connection");
  }
  action_ = g_simple_action_new(opened_action, G_VARIANT_TYPE_UINT64);
  connect(
      action_, "activate",
      +[](GSimpleAction*, GVariant* parameter, gpointer self) {
        if (parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_UINT64)) {
          static_cast<Alerts*>(self)->opened(g_variant_get_uint64(parameter));
        }
      },
      this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action_));
}

bool Alerts::alerts_available() { return available_; }

bool Alerts::listen(std::shared_ptr<platform::AlertEvents> events) {
  platform::check_main_thread("gtk::Alerts::listen");
  events_ = std::move(events);
  return true;
}

void Alerts::request_permission(platform::AlertStyle, OnceFunction<void(bool)> done) {
  platform::check_main_thread("gtk::Alerts::request_permission");
  const bool reachable = available_;
  // Answered from the loop, as the system's answer would be, never inside the call.
  (void)post_to_main([done = std::move(done), reachable]() mutable { std::move(done)(reachable); });
}

void Alerts::register_for_token() {
  platform::check_main_thread("gtk::Alerts::register_for_token");
  if (push_.configured()) return push_.register_for_token();
  distributor_.register_for_token();
}

void Alerts::unregister() {
  platform::check_main_thread("gtk::Alerts::unregister");
  if (push_.configured()) return push_.unregister();
  distributor_.unregister();
}

void Alerts::endpoint(std::string_view endpoint) {
  if (events_) events_->endpoint_received(endpoint);
}

void Alerts::no_distributor() {
  if (events_) events_->no_push_service();
}

void Alerts::ended() {
  if (events_) events_->registration_ended();
}

void Alerts::message(std::span<const std::uint8_t> body) {
  if (events_) events_->web_push_message(body);
}

void Alerts::token(std::span<const std::uint8_t> token) {
  if (events_) events_->token_received(token);
}

void Alerts::failed() {
  if (events_) events_->registration_failed();
}

void Alerts::alert(const platform::Json& payload) {
  platform::check_main_thread("gtk::Alerts::alert");
  const platform::AlertStyle style = events_ ? events_->style_in_front() : platform::AlertStyle{.show = true};
  if (style.show) show(payload);  // sound or badge alone show nothing here
}

void Alerts::show(const platform::Json& payload) {
  if (!app_) return;
  const Shown shown{unguessable_number(), alert_route(payload)};
  shown_.push_back(shown);
  if (shown_.size() > remembered_notifications) shown_.pop_front();

  const AlertText text = alert_text(payload, g_get_application_name() ? g_get_application_name() : "");
  GObjectPtr<GNotification> notification(g_notification_new(text.title.c_str()));
  if (!text.body.empty()) g_notification_set_body(notification.get(), text.body.c_str());
  const std::string action = std::string("app.") + opened_action;
  g_notification_set_default_action_and_target_value(notification.get(), action.c_str(),
                                                     g_variant_new_uint64(shown.number));
  const std::string id = "alert-" + std::to_string(shown.number);
  g_application_send_notification(app_, id.c_str(), notification.get());
}

void Alerts::opened(std::uint64_t number) {
  platform::check_main_thread("gtk::Alerts::opened");
  auto it = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.number == number; });
  if (it == shown_.end()) return;
  auto route = std::move(it->route);
  shown_.erase(it);
  if (events_) events_->alert_opened(std::move(route));
}

}  // namespace velmor::gtk
