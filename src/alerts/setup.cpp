#include "alerts/setup.h"

#include <memory>

#include "alerts/alert_events.h"
#include "alerts/messages.h"
#include "alerts/push_bridge.h"
#include "base/diagnostics.h"
#include "base/main_thread.h"
#include "platform/alerts.h"

namespace velmor::alerts {
namespace {

Status set_up(platform::Application& app, rt::Clock& clock) {
  auto& alerts = app.services().alerts;
  if (!alerts.alerts_available()) return fail("alerts are not available to this program");
  rt::WatchWriter<RegistrationOutcome> outcome(std::monostate{});
  auto bridge = std::make_shared<PushBridge>(app, clock, std::move(outcome));
  if (!app.manage(bridge)) return fail("the bridge exists already");
  // Until the desktop routes its callbacks here the bridge stays unavailable, and every
  // command says so.
  if (!alerts.listen(std::make_shared<AlertEvents>(bridge))) return fail("the desktop does not deliver alerts");
  bridge->available = true;
  return {};
}

}  // namespace

void setup_push_bridge(platform::Application& app, rt::Clock& clock) {
  // Start-up calls this once, before the loop runs; anywhere else is a fault.
  check_main_thread("alerts::setup_push_bridge");
  // Why it failed is not told: the page learns from the commands' replies.
  if (!set_up(app, clock)) diag("native alerts unavailable");
}

void end_token_waits(platform::Application& app) {
  if (auto bridge = push_bridge(app)) bridge->registration_outcome.set(RegistrationFailure{unavailable});
}

}  // namespace velmor::alerts
