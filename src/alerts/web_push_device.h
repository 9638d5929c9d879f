// The device's side of Web Push as the push alerts uses it: the token the page gets
// once a distributor has given an endpoint, and the alert read from a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "alerts/web_push_keys.h"
#include "base/expected.h"

namespace velmor::alerts {

struct PushAlerts;

// An alert's payload nests three levels ({"aps": {"alert": {"title"}}}); anything much
// deeper is not an alert.
inline constexpr std::size_t max_web_push_alert_depth = 8;

// Main thread. The subscription for `endpoint` (web_push_subscription_json), with the
// device's keys read or made on first use and kept with the push alerts. Refused when the
// endpoint is not an http or https address, or the keys cannot be had; the reason is
// for a diagnostic line and never holds a key.
expected<std::string, std::string> web_push_token(PushAlerts& push, std::string_view endpoint);

// The alert in a message: decrypted for `keys`, then read by read_web_push_alert_text.
// Anything else is refused with a short reason. Any thread.
expected<nlohmann::json, std::string> read_web_push_alert(const DeviceKeys& keys,
                                                          std::span<const std::uint8_t> body);

// The alert in a message's decrypted text: one JSON object within
// max_web_push_alert_depth, whose "aps" is an object with an "alert" that is text or an
// object, and whose "route", when present, is text; the push service's own payload, so
// that the web app's server sends one payload to every desktop. Any thread.
expected<nlohmann::json, std::string> read_web_push_alert_text(std::string_view text);

}  // namespace velmor::alerts
