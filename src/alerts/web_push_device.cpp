/*
 * Turns an endpoint into the subscription text a page gets, and an encrypted body into the alert
 * to show. The first path checks the address, takes the keys held in PushAlerts or loads them,
 * then builds the JSON; the second decrypts, then checks the payload's shape. Both report failure
 * as a short string.
 */
#include "alerts/web_push_device.h"

#include <algorithm>

#include "alerts/push_alerts.h"
#include "alerts/web_push_crypto.h"
#include "base/bounded_json.h"
#include "base/url.h"

namespace velmor::alerts {

using Json = nlohmann::json;

expected<Json, std::string> read_web_push_alert_text(std::string_view text) {
  // Told here rather than by the reader, so that a refused message leaves one line.
  if (json_nesting_depth(text, max_web_push_alert_depth) > max_web_push_alert_depth) {
    return unexpected(std::string("its JSON is nested too deeply"));
  }
  auto parsed = parse_bounded_json("push message", text, web_push_message_limit, max_web_push_alert_depth);
  if (!parsed) return unexpected(std::string("it is not JSON"));
  Json& payload = *parsed;
  if (!payload.is_object()) return unexpected(std::string("its JSON is not an object"));
  auto aps = payload.find("aps");
  if (aps == payload.end() || !aps->is_object()) return unexpected(std::string("no \"aps\" object"));
  auto alert = aps->find("alert");
  // A null, number or array is refused here, so a caller need handle just the two shapes.
  if (alert == aps->end() || !(alert->is_string() || alert->is_object())) {
    return unexpected(std::string("no alert to show"));
  }
  if (auto route = payload.find("route"); route != payload.end() && !route->is_string()) {
    return unexpected(std::string("a route that is not text"));
  }
  // payload is a reference into parsed, so without the move the return would copy the whole JSON
  // value.
  return std::move(payload);
}

expected<std::string, std::string> web_push_token(PushAlerts& push, std::string_view endpoint) {
  auto address = url::parse(endpoint);
  if (!address || (address->scheme() != "https" && address->scheme() != "http")) {
    return unexpected(std::string("the distributor's endpoint is not a web address"));
  }
  // The disk is touched once per PushAlerts: a failed load stores nothing, so the next call tries
  // again, while loaded keys stay even if the subscription below is refused.
  if (!push.device_keys) {
    if (push.keys_folder.empty()) return unexpected(std::string("there is no data folder for the device's keys"));
    auto keys = load_or_create_device_keys(push.keys_folder);
    if (!keys) return unexpected(keys.error().message);
    push.device_keys = std::move(*keys);
  }
  auto subscription = web_push_subscription_json(endpoint, *push.device_keys);
  if (!subscription) return unexpected(subscription.error().message);
  return std::move(*subscription);
}

expected<Json, std::string> read_web_push_alert(const DeviceKeys& keys, std::span<const std::uint8_t> body) {
  auto plaintext = decrypt_web_push(keys, body);
  if (!plaintext) return unexpected(std::string(describe(plaintext.error())));
  // The JSON reader takes characters, while decryption gives bytes.
  const std::string text(plaintext->begin(), plaintext->end());
  std::fill(plaintext->begin(), plaintext->end(), std::uint8_t{0});
  return read_web_push_alert_text(text);
}

}  // namespace velmor::alerts
