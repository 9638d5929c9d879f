// The device's keys for Web Push messages (RFC 8291): a P-256 key pair and a 16-byte
// auth secret, made once per installation and kept in one file of their own. The web
// app's server encrypts each message for them; the push service in between never sees
// the text. Not yet wired to a push distributor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/expected.h"

namespace velmor::alerts {

inline constexpr std::size_t p256_private_key_size = 32;
inline constexpr std::size_t p256_public_key_size = 65;  // 0x04 || X || Y
inline constexpr std::size_t auth_secret_size = 16;

// The file that holds the keys, in the folder given to load_or_create_device_keys.
inline constexpr std::string_view device_keys_file_name = "push-keys";

// Longest stored text read back; the program's own text is about 230 bytes.
inline constexpr std::size_t max_device_keys_text = 1024;

// A key pair checked to belong together, and its auth secret. The private key is wiped
// when the value goes; its text form is a secret and is never logged.
class DeviceKeys {
 public:
  using PrivateKey = std::array<std::uint8_t, p256_private_key_size>;
  using PublicKey = std::array<std::uint8_t, p256_public_key_size>;
  using AuthSecret = std::array<std::uint8_t, auth_secret_size>;

  // Fresh keys from libcrypto's random generator.
  static expected<DeviceKeys, Error> generate();

  // Keys from their raw bytes: the private scalar (big-endian), the uncompressed public
  // point and the auth secret. Refused unless the sizes are right and the public key is
  // the private key's.
  static expected<DeviceKeys, Error> from_bytes(std::span<const std::uint8_t> private_key,
                                                std::span<const std::uint8_t> public_key,
                                                std::span<const std::uint8_t> auth_secret);

  // The stored text: one JSON object {"format": "velmor-push-keys-1", "private_key",
  // "public_key", "auth"}, each key base64url without padding.
  std::string serialise() const;
  // Reads what serialise wrote; anything else, longer than max_device_keys_text, or with
  // keys that do not belong together, is refused with a message that quotes none of it.
  static expected<DeviceKeys, Error> parse(std::string_view text);

  const PublicKey& public_key_uncompressed() const { return public_key_; }
  const AuthSecret& auth_secret() const { return auth_secret_; }
  // For the decryption alone.
  const PrivateKey& private_key() const { return private_key_; }

  DeviceKeys(const DeviceKeys&) = default;
  DeviceKeys& operator=(const DeviceKeys&) = default;
  ~DeviceKeys();

 private:
  DeviceKeys() = default;

  PrivateKey private_key_{};
  PublicKey public_key_{};
  AuthSecret auth_secret_{};
};

// The keys in `<folder>/push-keys`, made and stored there when the file is missing (the
// folder is made too, mode 0700). The file is written whole or not at all: a fresh file
// in the same folder (O_EXCL, O_NOFOLLOW, mode 0600), synced, then renamed into place
// without replacing a file another process put there first. A file that is a link, is not
// a regular file, is not the user's own, or that group or others may read or write is
// refused and left as it is. Blocks on the disk; any thread but the main one ideally.
expected<DeviceKeys, Error> load_or_create_device_keys(const std::filesystem::path& folder);

// The subscription as a browser's PushSubscription gives it to the web app's server:
// {"endpoint": "<url>", "keys": {"p256dh": "<public key>", "auth": "<auth secret>"}}, the
// keys base64url without padding. Refused when the endpoint is empty, longer than
// 4096 bytes or not UTF-8.
expected<std::string, Error> web_push_subscription_json(std::string_view endpoint, const DeviceKeys& keys);

}  // namespace velmor::alerts
