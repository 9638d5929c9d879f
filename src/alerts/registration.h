// Turning alerts on and off: the permission prompt, the registration with the push
// service, and the device token handed to the page.
#pragma once

#include <memory>

#include "alerts/push_alerts.h"
#include "platform/page_call.h"

namespace velmor::alerts {

// Both commands answer through `responder` when the user, the push service or the
// deadline has spoken, and hold no thread meanwhile: their steps run on the main thread
// and on the threads whose callbacks end them. Any number may be in flight; the latest
// request wins and older ones end quietly. Any thread.

// The page command push_enable. Succeeds with {"environment": "production", "granted":
// bool, "token": lowercase hex or null}.
void push_enable(const std::shared_ptr<PushAlerts>& push, platform::Responder responder);

// The page command push_disable. Succeeds with null once unregistered (or overtaken by a
// later request); fails when it could not unregister.
void push_disable(const std::shared_ptr<PushAlerts>& push, platform::Responder responder);

}  // namespace velmor::alerts
