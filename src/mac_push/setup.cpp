#include "mac_push/setup.h"

#include <memory>

#include "base/diagnostics.h"
#include "mac_push/installed_bundle.h"
#include "mac_push/messages.h"
#include "mac_push/notification_delegate.h"
#include "mac_push/push_bridge.h"
#include "mac_push/registration.h"

namespace velmor::mac_push {
namespace {

Status set_up(platform::Application& app, rt::Clock& clock) {
  auto services = app.services();
  if (!check_installed_bundle(services.process)) return fail("not an installed bundle");
  if (!app.is_main_thread()) return fail("off the main thread");
  rt::WatchWriter<RegistrationOutcome> outcome(std::monostate{});

  auto delegate_class = services.object_runtime.application_delegate_class();
  if (!delegate_class) return fail("no application delegate");
  services.remote_notifications.set_registration_delegate(std::make_shared<RegistrationCallbacks>(app));
  // Both additions are tried; a class that has either method already keeps its own.
  const bool did_register =
      services.object_runtime.add_method(*delegate_class, did_register_selector, delegate_method_types);
  const bool did_fail = services.object_runtime.add_method(*delegate_class, did_fail_selector, delegate_method_types);
  const bool available = did_register && did_fail;

  if (!app.manage(std::make_shared<PushBridge>(app, clock, std::move(outcome), available))) {
    return fail("the bridge exists already");
  }
  // The bridge stays, unavailable: every command says so.
  if (!available) return fail("the registration callbacks could not be added");

  const auto cls = notification_delegate_class(services.object_runtime);
  services.notification_center.set_delegate(cls, std::make_shared<NotificationDelegate>(app));
  return {};
}

}  // namespace

void setup_push_bridge(platform::Application& app, rt::Clock& clock) {
  // Why it failed is not told: the page learns from the commands' replies.
  if (!set_up(app, clock)) diag("native alerts unavailable");
}

void end_token_waits(platform::Application& app) {
  if (auto bridge = push_bridge(app)) bridge->registration_outcome.set(RegistrationFailure{unavailable});
}

}  // namespace velmor::mac_push
