#include "mac_push/notification_delegate.h"

#include <cstdlib>

#include "base/diagnostics.h"
#include "mac_push/push_bridge.h"
#include "mac_push/routing.h"
#include "shell/config.h"

namespace velmor::mac_push {
namespace {

constexpr const char* protocols[] = {"NSObject", "UNUserNotificationCenterDelegate"};

// In the order they are added; both take a completion block as their last argument.
constexpr const char* methods[] = {
    "userNotificationCenter:willPresentNotification:withCompletionHandler:",
    "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:",
};
constexpr const char* method_types = "v@:@@@?";

}  // namespace

std::string notification_delegate_class_name() {
  return "velmor::mac_push::NotificationDelegate" + std::string(shell::version);
}

platform::ObjectRuntime::ClassRef notification_delegate_class(platform::ObjectRuntime& runtime) {
  const std::string name = notification_delegate_class_name();
  if (auto cls = runtime.allocate_class(name)) {
    for (const char* protocol : protocols) (void)runtime.add_protocol(*cls, protocol);  // unknown ones are skipped
    for (const char* selector : methods) (void)runtime.add_method(*cls, selector, method_types);
    runtime.register_class(*cls);
    return *cls;
  }
  // The name is taken: this process made the class already.
  if (auto existing = runtime.find_class(name)) return *existing;
  diag("the notification delegate class " + name + " can be neither registered nor found");
  std::abort();
}

void NotificationDelegate::will_present(OnceFunction<void(std::uint32_t options)> done) {
  std::move(done)(platform::NotificationCenter::banner | platform::NotificationCenter::sound);
}

void NotificationDelegate::did_receive_response(std::optional<std::string> route, OnceFunction<void()> done) {
  // Every kind of response counts: which action the user chose is not looked at.
  if (auto bridge = push_bridge(app_)) {
    // A poisoned state drops the route; the main thread is asked all the same.
    (void)bridge->state.with_lock([&](PushState& s) { s.pending_route = std::move(route).value_or(std::string()); });
    (void)app_.post([bridge] { route_opened_alert(*bridge); });  // a refusal leaves the route pending
  }
  std::move(done)();
}

}  // namespace velmor::mac_push
