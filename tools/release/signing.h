// The publisher's side of release signatures, in minisign's own file formats so that
// keys and signatures move freely between this tool and minisign:
//
//   secret key file  line 1 "untrusted comment: ..."
//                    line 2 base64 of "Ed", the key-derivation algorithm ("\0\0" when
//                           not encrypted, "Sc" for scrypt), "B2", a 32-byte salt, the
//                           8-byte little-endian ops and memory limits, then the key id
//                           (8), the Ed25519 secret key (64) and a BLAKE2b-256 checksum
//                           (32) of "Ed", key id and secret key (minisign leaves it
//                           all zero in an unencrypted key)
//
// With "Sc", the last 104 bytes (key id, secret key, checksum) are XORed with as many
// bytes of scrypt (crypto_pwhash_scryptsalsa208sha256) of the password, the salt and
// the two limits; a wrong password shows as a wrong checksum. Both forms are read and
// written, as minisign does (-W for unencrypted keys). Public key and signature files
// are those of updates/minisign.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "updates/minisign.h"

namespace velmor::release {

using updates::minisign::KeyId;
using updates::minisign::PublicKey;

struct SecretKey {
  KeyId key_id{};
  std::array<std::uint8_t, 64> key{};  // libsodium's: seed, then the public key

  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  PublicKey public_key() const;
};

// A new key with a random key id.
void generate_key(SecretKey& key);

// The key id as minisign prints it: upper-case hex of the little-endian 64-bit number.
std::string key_id_hex(const KeyId& id);

// A password, wiped when it goes.
class Password {
 public:
  Password() = default;
  explicit Password(std::string text) : text_(std::move(text)) {}
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  Password(Password&& other) noexcept : text_(std::move(other.text_)) {}
  Password& operator=(Password&& other) noexcept {
    wipe();
    text_ = std::move(other.text_);
    return *this;
  }
  ~Password() { wipe(); }
  std::string_view text() const { return text_; }
  std::string& buffer() { return text_; }

 private:
  void wipe();
  std::string text_;
};

// The scrypt limits of a new encrypted key: minisign's own ("sensitive": 1 GiB of
// memory, a few seconds), so that its keys and ours cost an attacker the same.
struct KeyDerivationLimits {
  std::uint64_t opslimit;
  std::uint64_t memlimit;
};
KeyDerivationLimits minisign_limits();

std::string public_key_file(const PublicKey& key);
// Encrypted with `password` unless it is null.
std::string secret_key_file(const SecretKey& key, const Password* password,
                            KeyDerivationLimits limits = minisign_limits());
// Whether a secret key file needs a password; false for anything that is not one.
bool secret_key_is_encrypted(std::string_view text);
// `password` is used only for an encrypted key. Fails with a short English text
// (wrong password, damaged file, ...).
expected<void, std::string> read_secret_key_file(std::string_view text, SecretKey& key,
                                                 const Password* password = nullptr);

struct SignOptions {
  bool legacy = false;  // "Ed" over the data itself instead of "ED" over its digest
  std::string untrusted_comment = "signature from velmor-release secret key";
  std::string trusted_comment;
};

// The signature file for `data`. Comments must be single lines.
expected<std::string, std::string> sign(std::span<const std::uint8_t> data, const SecretKey& key,
                                        const SignOptions& options);

}  // namespace velmor::release
