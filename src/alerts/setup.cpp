#include "alerts/setup.h"

#include <memory>

#include "alerts/alert_events.h"
#include "alerts/messages.h"
#include "alerts/push_bridge.h"
#include "base/diagnostics.h"
#include "base/main_thread.h"

namespace velmor::alerts {
namespace {

Status set_up(const std::shared_ptr<PushBridge>& bridge) {
  if (!bridge->service.alerts_available()) return fail("alerts are not available to this program");
  if (bridge->available) return fail("the bridge is set up already");
  // Until the desktop routes its callbacks here the bridge stays unavailable, and every
  // command says so.
  if (!bridge->service.listen(std::make_shared<AlertEvents>(bridge))) return fail("the desktop does not deliver alerts");
  bridge->available = true;
  return {};
}

}  // namespace

void setup_push_bridge(const std::shared_ptr<PushBridge>& bridge) {
  // Start-up calls this once, before the loop runs; anywhere else is a fault.
  check_main_thread("alerts::setup_push_bridge");
  // Why it failed is not told: the page learns from the commands' replies.
  if (!set_up(bridge)) diag("native alerts unavailable");
}

void end_token_waits(PushBridge& bridge) { bridge.registration_outcome.set(RegistrationFailure{unavailable}); }

}  // namespace velmor::alerts
