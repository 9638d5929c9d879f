// What the page is told when alerts cannot be turned on or off.
#pragma once

namespace velmor::alerts {

inline constexpr const char* open_installed_app = "Open the installed Velmor app to turn on alerts.";
inline constexpr const char* needs_signed_app = "Alerts need a signed Velmor app.";
// The subsystem's general message: also every internal fault's.
inline constexpr const char* unavailable = "Alerts are unavailable. Try again.";
inline constexpr const char* alerts_off = "Alerts are off.";
inline constexpr const char* could_not_connect = "Alerts could not connect. Try again.";
// Linux: alerts come through a UnifiedPush distributor, an app the user installs.
inline constexpr const char* no_distributor =
    "Alerts need a UnifiedPush distributor. Install one, start it, then turn alerts on again.";

}  // namespace velmor::alerts
