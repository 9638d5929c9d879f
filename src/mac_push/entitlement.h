// The push service serves only programs signed for it: the signature must carry the
// entitlement "com.apple.developer.aps-environment" with the value "production".
#pragma once

#include "base/error.h"
#include "platform/notifications.h"

namespace velmor::mac_push {

inline constexpr const char* push_entitlement = "com.apple.developer.aps-environment";
// The one push environment the program is signed and registers for.
inline constexpr const char* push_environment = "production";

// Succeeds only when the entitlement is present, a string, and exactly "production"
// ("development" is refused like any other value); otherwise, and when the signing
// information cannot be read, fails with "Alerts need a signed Velmor app.".
Status check_push_entitlement(platform::Entitlements& entitlements);

}  // namespace velmor::mac_push
