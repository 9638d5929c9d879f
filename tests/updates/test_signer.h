// A release signer for tests: a fresh key pair, its public key as the updater's
// "pubkey" setting, and minisign signature files over any bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "signing.h"
#include "updates/base64.h"

namespace velmor::updates::testing {

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Signer {
  release::SecretKey key;
  Signer() { release::generate_key(key); }
  std::string public_key() const { return encode_base64(release::public_key_file(key.public_key())); }
  std::string signature_file(std::span<const std::uint8_t> data, bool legacy,
                             std::string comment = "timestamp:1\tfile:x") const {
    release::SignOptions options;
    options.legacy = legacy;
    options.trusted_comment = std::move(comment);
    auto text = release::sign(data, key, options);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
  }
  std::string signature_file(std::string_view data, bool legacy, std::string comment = "timestamp:1\tfile:x") const {
    return signature_file(bytes_of(data), legacy, std::move(comment));
  }
  // The form a manifest carries: base64 of the signature file.
  std::string signature(std::span<const std::uint8_t> data) const { return encode_base64(signature_file(data, false)); }
};

}  // namespace velmor::updates::testing
