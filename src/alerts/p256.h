// libcrypto's P-256 keys from raw bytes, shared by the device's keys and the decryption.
// Internal to the alerts library.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

namespace velmor::alerts::p256 {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key pair from the private scalar (32 bytes, big-endian) and the uncompressed public
// point (65 bytes); null unless both are well formed and belong together.
Pkey key_pair(std::span<const std::uint8_t> private_key, std::span<const std::uint8_t> public_key);

// A public key from an uncompressed point (65 bytes starting 0x04); null unless it is a
// point of the curve (not infinity).
Pkey public_key(std::span<const std::uint8_t> point);

}  // namespace velmor::alerts::p256
