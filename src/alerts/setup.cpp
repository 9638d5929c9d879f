#include "alerts/setup.h"

#include <memory>

#include "alerts/alert_events.h"
#include "alerts/messages.h"
#include "alerts/push_alerts.h"
#include "base/diagnostics.h"
#include "base/main_thread.h"

namespace velmor::alerts {
namespace {

Status set_up(const std::shared_ptr<PushAlerts>& push) {
  if (!push->service.alerts_available()) return fail("alerts are not available to this program");
  if (push->available) return fail("the push is set up already");
  // Until the desktop routes its callbacks here the push alerts stay unavailable, and every
  // command says so.
  if (!push->service.listen(std::make_shared<AlertEvents>(push))) return fail("the desktop does not deliver alerts");
  push->available = true;
  return {};
}

}  // namespace

void setup_push_alerts(const std::shared_ptr<PushAlerts>& push) {
  // Start-up calls this once, before the loop runs; anywhere else is a fault.
  check_main_thread("alerts::setup_push_alerts");
  // Why it failed is not told: the page learns from the commands' replies.
  if (!set_up(push)) diag("native alerts unavailable");
}

void end_token_waits(PushAlerts& push) { push.registration_outcome.set(RegistrationFailure{unavailable}); }

}  // namespace velmor::alerts
