// Decrypting a Web Push message on the device: RFC 8291's key agreement over the
// aes128gcm content coding of RFC 8188. The body is what the push service hands over:
//
//   salt (16) | rs (uint32, big-endian) | idlen (1) | keyid (idlen) | records
//
// where keyid is the application server's ephemeral public key (65 bytes, uncompressed
// P-256) and each record is AES-128-GCM ciphertext with its 16-byte tag, rs bytes long
// except the last. Every input gives a plaintext or a refusal; nothing throws, and the
// work is bounded by the caller's limit on the body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "alerts/web_push_keys.h"
#include "base/expected.h"

namespace velmor::alerts {

// The largest message a push service must accept (RFC 8030 section 7.2): the usual limit.
inline constexpr std::size_t web_push_message_limit = 4096;

inline constexpr std::size_t web_push_salt_size = 16;
inline constexpr std::size_t web_push_tag_size = 16;
// A record holds at least its tag and the padding delimiter.
inline constexpr std::uint32_t web_push_min_record_size = web_push_tag_size + 2;

enum class WebPushRefusal {
  empty,                // no body at all
  too_large,            // longer than the caller's limit
  header_truncated,     // shorter than its own header says
  record_size_invalid,  // rs below 18
  key_id_invalid,       // idlen is not 65
  sender_key_invalid,   // keyid is not an uncompressed P-256 point
  no_records,           // a header and nothing after it
  record_too_short,     // a record too short for its tag and delimiter
  not_authentic,        // a record's tag does not check: other keys, or altered bytes
  padding_invalid,      // no delimiter, or bytes other than zeros after it
  truncated,            // the last record present says more records follow
  data_after_last,      // a record says it is the last, and more follow
  device_keys_invalid,  // the device's own keys were refused by libcrypto
  crypto_failure,       // libcrypto could not do its part (not the body's fault)
};

// A short English reason, for diagnostics.
std::string_view describe(WebPushRefusal refusal);

// The content encryption key and the nonce base of a message (RFC 8291 section 3.4, then
// RFC 8188 section 2.2 and 2.3), for the device's keys, the sender's public key (keyid)
// and the salt.
struct WebPushContentKeys {
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 12> nonce_base{};
};
expected<WebPushContentKeys, WebPushRefusal> derive_web_push_content_keys(
    const DeviceKeys& keys, std::span<const std::uint8_t> sender_public_key,
    std::span<const std::uint8_t> salt);

// The plaintext of `body`, or why it was refused; bodies longer than `max_bytes` are
// refused before any work. Any thread.
expected<std::vector<std::uint8_t>, WebPushRefusal> decrypt_web_push(const DeviceKeys& keys,
                                                                      std::span<const std::uint8_t> body,
                                                                      std::size_t max_bytes = web_push_message_limit);

}  // namespace velmor::alerts
