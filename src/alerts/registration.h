// Turning alerts on and off: the permission prompt, the registration with the push
// service, and the device token handed to the page.
#pragma once

#include <memory>

#include "alerts/push_bridge.h"
#include "platform/page_call.h"

namespace velmor::alerts {

// The page command push_enable; a worker of the runtime, never the main thread (it
// waits for the main thread and for the user). Succeeds with {"environment":
// "production", "granted": bool, "token": lowercase hex or null}.
platform::Reply push_enable(const std::shared_ptr<PushBridge>& bridge);

// The page command push_disable; a worker. Succeeds with null once unregistered (or
// overtaken by a later request); fails when it could not unregister.
platform::Reply push_disable(const std::shared_ptr<PushBridge>& bridge);

}  // namespace velmor::alerts
