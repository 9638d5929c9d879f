// Fuzzes a Web Push message as the alerts subsystem reads it: the first byte chooses whether
// the rest is a message body, decrypted with fixed device keys (those of RFC 8291's
// example), or the decrypted text, read as the alert it must hold. No crash, no
// sanitizer report, and an alert taken in has what the notification needs. Refusals of
// deep JSON write no line; run with -close_fd_mask=2 all the same.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "alerts/base64url.h"
#include "alerts/web_push_device.h"
#include "alerts/web_push_keys.h"
#include "alerts/web_push_sender.h"

namespace alerts = velmor::alerts;

namespace {

const alerts::DeviceKeys& device_keys() {
  namespace example = alerts::testing::rfc8291;
  static const alerts::DeviceKeys keys =
      alerts::DeviceKeys::from_bytes(*alerts::decode_base64url(example::ua_private),
                                     *alerts::decode_base64url(example::ua_public),
                                     *alerts::decode_base64url(example::auth_secret))
          .value();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const auto alert = data[0] & 1 ? alerts::read_web_push_alert_text(
                                       std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()))
                                 : alerts::read_web_push_alert(device_keys(), rest);
  if (alert) {
    const auto aps = alert->find("aps");
    if (!alert->is_object() || aps == alert->end() || !aps->is_object() || !aps->contains("alert")) std::abort();
  }
  return 0;
}
