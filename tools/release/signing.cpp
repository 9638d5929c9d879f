/*
 * Makes Ed25519 key pairs, reads and writes secret keys in minisign's text format, and signs data
 * as minisign does. Secret keys pass through one fixed 158-byte layout: writing appends a checksum
 * and then encrypts, while reading decrypts and then compares that checksum. Both directions share
 * a single scrypt key stream step, which takes its salt and limits from the layout itself. Signing
 * builds the complete signature text, then parses and verifies it before returning it. Failures
 * come back as values: an empty string, an empty optional or an error text.
 */
#include "signing.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "updates/base64.h"

namespace velmor::release {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr size_t salt_bytes = 32;
constexpr size_t checksum_bytes = 32;
// "Ed", kdf, "B2", salt, two limits, key id, secret key, checksum.
constexpr size_t secret_key_bytes = 2 + 2 + 2 + salt_bytes + 8 + 8 + 8 + 64 + checksum_bytes;

// sodium_init returns 0 the first time and 1 when already initialised, so only a negative result
// is a failure. The static keeps the first outcome for later calls.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// BLAKE2b over "Ed", the key id and the 64 key bytes, in that order. Writer and reader both call
// this, so changing the input makes existing key files with a checksum fail to load.
std::array<std::uint8_t, checksum_bytes> checksum(const SecretKey& key) {
  std::vector<std::uint8_t> input = {'E', 'd'};
  input.insert(input.end(), key.key_id.begin(), key.key_id.end());
  input.insert(input.end(), key.key.begin(), key.key.end());
  std::array<std::uint8_t, checksum_bytes> out{};
  crypto_generichash(out.data(), out.size(), input.data(), input.size(), nullptr, 0);
  sodium_memzero(input.data(), input.size());
  return out;
}

std::string line(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + std::string(text) + "\n";
}

// The file formats are read line by line, so a line break inside a comment would shift the lines
// after it.
bool single_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

// libsodium's 64-byte Ed25519 secret key is the 32-byte seed followed by the 32-byte public key,
// so the second half is copied and nothing is computed.
PublicKey SecretKey::public_key() const {
  PublicKey pk;
  pk.algorithm = {'E', 'd'};
  pk.key_id = key_id;
  std::copy(key.begin() + 32, key.end(), pk.key.begin());
  return pk;
}

void generate_key(SecretKey& key) {
  (void)sodium_ready();
  // Needed only as an output argument: the same bytes also end up in the second half of key.key.
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  // The id is random, not derived from the key.
  randombytes_buf(key.key_id.data(), key.key_id.size());
  crypto_sign_keypair(pk.data(), key.key.data());
}

// Reads the id as a little-endian number: bytes 01 02 03 04 05 06 07 08 print as 0807060504030201.
// The buffer holds 16 digits and the terminator.
std::string key_id_hex(const KeyId& id) {
  std::uint64_t n = 0;
  for (size_t i = 0; i < id.size(); ++i) n |= static_cast<std::uint64_t>(id[i]) << (8 * i);
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(n));
  return text;
}

std::string public_key_file(const PublicKey& key) {
  std::string raw(key.algorithm.begin(), key.algorithm.end());
  raw.append(key.key_id.begin(), key.key_id.end());
  raw.append(key.key.begin(), key.key.end());
  return line(untrusted_prefix, "minisign public key " + key_id_hex(key.key_id)) + updates::encode_base64(raw) + "\n";
}

void Password::wipe() { sodium_memzero(text_.data(), text_.size()); }

KeyDerivationLimits minisign_limits() {
  return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE, crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}

namespace {

// Offsets into the layout: salt at 6, limits at 38, encrypted part at 54. That part is 104 bytes
// long, and 54 + 104 gives the 158 of secret_key_bytes.
constexpr size_t salt_at = 6;
constexpr size_t limits_at = salt_at + salt_bytes;
constexpr size_t secret_at = limits_at + 16;  // key id, secret key, checksum: the encrypted part
constexpr size_t secret_part_bytes = 8 + 64 + checksum_bytes;

void store_le64(std::uint8_t* to, std::uint64_t n) {
  for (int i = 0; i < 8; ++i) to[i] = static_cast<std::uint8_t>(n >> (8 * i));
}
std::uint64_t load_le64(const std::uint8_t* from) {
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(from[i]) << (8 * i);
  return n;
}

// XORs the encrypted part of `raw` with the scrypt stream of its salt and limits.
bool apply_key_stream(std::uint8_t* raw, const Password& password) {
  // XOR undoes itself, so this one function both encrypts and decrypts. Salt and limits must
  // already be in `raw`. A wrong password is not noticed here: it yields garbage that the caller's
  // checksum comparison has to catch.
  std::array<std::uint8_t, secret_part_bytes> stream{};
  // The limits come from the bytes, not from minisign_limits(), so a key written with other limits
  // can still be read. On failure `raw` is unchanged.
  if (!sodium_ready() ||
      crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.text().data(), password.text().size(),
                                         raw + salt_at, load_le64(raw + limits_at),
                                         static_cast<size_t>(load_le64(raw + limits_at + 8))) != 0) {
    return false;
  }
  for (size_t i = 0; i < secret_part_bytes; ++i) raw[secret_at + i] ^= stream[i];
  sodium_memzero(stream.data(), stream.size());
  return true;
}

// Decodes the second line into the 158-byte layout, or returns nothing if the prefix, base64,
// length or algorithm marks differ. The key derivation bytes at offset 2 are left for the callers
// to judge, and the callers must wipe the result.
std::optional<std::string> secret_key_bytes_of(std::string_view text) {
  const size_t first_end = text.find('\n');
  if (!text.starts_with(untrusted_prefix) || first_end == std::string_view::npos) return std::nullopt;
  std::string_view second = text.substr(first_end + 1);
  // Further lines are ignored, and a missing final line feed is accepted: find then returns npos
  // and substr keeps the rest.
  second = second.substr(0, second.find('\n'));
  if (second.ends_with('\r')) second.remove_suffix(1);
  auto raw = updates::decode_base64(second);
  if (!raw) return std::nullopt;
  if (raw->size() != secret_key_bytes || raw->compare(0, 2, "Ed") != 0 || raw->compare(4, 2, "B2") != 0) {
    sodium_memzero(raw->data(), raw->size());
    return std::nullopt;
  }
  // Moved because returning *raw directly would copy it and leave the secret bytes behind in the
  // original.
  return std::move(*raw);
}

}  // namespace

// A null password writes the key unencrypted. An empty result means the key stream could not be
// derived.
std::string secret_key_file(const SecretKey& key, const Password* password, KeyDerivationLimits limits) {
  std::vector<std::uint8_t> raw = {'E', 'd', 0, 0, 'B', '2'};
  raw.resize(secret_at, 0);  // unencrypted: salt and limits unused
  if (password) {
    raw[2] = 'S', raw[3] = 'c';
    // Salt and limits must be stored before apply_key_stream runs, since it reads them from `raw`.
    // They stay outside the encrypted part so that a reader can derive the same stream.
    randombytes_buf(raw.data() + salt_at, salt_bytes);
    store_le64(raw.data() + limits_at, limits.opslimit);
    store_le64(raw.data() + limits_at + 8, limits.memlimit);
  }
  raw.insert(raw.end(), key.key_id.begin(), key.key_id.end());
  raw.insert(raw.end(), key.key.begin(), key.key.end());
  // Computed over the plain key and then encrypted with it, which is how a reader can tell a wrong
  // password.
  const auto sum = checksum(key);
  raw.insert(raw.end(), sum.begin(), sum.end());
  if (password && !apply_key_stream(raw.data(), *password)) {
    sodium_memzero(raw.data(), raw.size());
    return {};
  }
  std::string text = line(untrusted_prefix, password ? "minisign encrypted secret key"
                                                     : "velmor-release secret key (not encrypted)") +
                     updates::encode_base64(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())) +
                     "\n";
  sodium_memzero(raw.data(), raw.size());
  return text;
}

// Malformed text also gives false, so the caller asks for no password and read_secret_key_file
// reports the error.
bool secret_key_is_encrypted(std::string_view text) {
  auto raw = secret_key_bytes_of(text);
  if (!raw) return false;
  // The explicit length 2 matters: as a plain C string "\0\0" would be empty, and every key would
  // look encrypted.
  const bool encrypted = raw->compare(2, 2, std::string_view("\0\0", 2)) != 0;
  sodium_memzero(raw->data(), raw->size());
  return encrypted;
}

// Fills `key` only once the layout is decoded and decrypted. After a checksum failure the key
// bytes are wiped but key_id keeps what was read, so `key` is usable only on success.
expected<void, std::string> read_secret_key_file(std::string_view text, SecretKey& key, const Password* password) {
  if (!text.starts_with(untrusted_prefix) || text.find('\n') == std::string_view::npos) {
    return unexpected(std::string("not a minisign secret key file"));
  }
  auto raw = secret_key_bytes_of(text);
  if (!raw) return unexpected(std::string("not a minisign Ed25519 secret key file"));
  auto* bytes = reinterpret_cast<std::uint8_t*>(raw->data());
  const bool encrypted = raw->compare(2, 2, std::string_view("\0\0", 2)) != 0;
  if (encrypted && raw->compare(2, 2, "Sc") != 0) {
    sodium_memzero(raw->data(), raw->size());
    return unexpected(std::string("the secret key is encrypted with an unknown key derivation"));
  }
  if (encrypted && (!password || !apply_key_stream(bytes, *password))) {
    sodium_memzero(raw->data(), raw->size());
    return unexpected(std::string(password ? "the password could not be applied (out of memory?)"
                                           : "the secret key is encrypted and no password was given"));
  }
  std::copy_n(bytes + secret_at, 8, key.key_id.begin());
  std::copy_n(bytes + secret_at + 8, 64, key.key.begin());
  // Recomputed from the decrypted bytes, to compare with the checksum stored at 54 + 72 = 126.
  const auto sum = checksum(key);
  // minisign leaves the checksum of an unencrypted key all zero; ours carries one.
  const std::uint8_t* stored = bytes + secret_at + 72;
  // The exemption is limited to unencrypted files; for an encrypted one the checksum is the only
  // sign of a wrong password.
  const bool unchecked = !encrypted && std::all_of(stored, stored + checksum_bytes, [](std::uint8_t b) { return b == 0; });
  const bool intact = unchecked || std::equal(sum.begin(), sum.end(), stored);
  // `stored` points into `raw`, so the comparison has to come before this wipe.
  sodium_memzero(raw->data(), raw->size());
  if (!intact) {
    sodium_memzero(key.key.data(), key.key.size());
    return unexpected(std::string(encrypted ? "wrong password (or a damaged secret key file)"
                                            : "the secret key file is damaged (wrong checksum)"));
  }
  return {};
}

expected<std::string, std::string> sign(std::span<const std::uint8_t> data, const SecretKey& key,
                                        const SignOptions& options) {
  if (!single_line(options.trusted_comment) || !single_line(options.untrusted_comment)) {
    return unexpected(std::string("comments must be single lines"));
  }
  if (!sodium_ready()) return unexpected(std::string("libsodium did not initialise"));
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> message = data;
  // The default signs the 64-byte digest, legacy the data itself. `message` only refers to
  // `digest`, which must therefore live until the signing call.
  if (!options.legacy) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest;
  }
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.key.data());

  // The second signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix, tying the comment to this one signature.
  std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), options.trusted_comment.begin(), options.trusted_comment.end());
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), key.key.data());

  // The tag tells a verifier whether to hash the data first. With the 8-byte id and 64-byte
  // signature the line encodes 74 bytes.
  std::string line2 = options.legacy ? "Ed" : "ED";
  line2.append(key.key_id.begin(), key.key_id.end());
  line2.append(signature.begin(), signature.end());
  std::string text = line(untrusted_prefix, options.untrusted_comment) + updates::encode_base64(line2) + "\n" +
                     line(updates::minisign::trusted_comment_prefix, options.trusted_comment) +
                     updates::encode_base64(global) + "\n";

  // A damaged key would make signatures that nobody accepts: check before handing out.
  auto parsed = updates::minisign::read_signature_file(text);
  // Verifies with the public half stored in the key, so a seed that does not match it is caught
  // here, even for an unencrypted key that was loaded without a checksum.
  if (!parsed || !updates::minisign::verify(data, *parsed, key.public_key())) {
    return unexpected(std::string("the secret key is damaged: its signature does not verify"));
  }
  return text;
}

}  // namespace velmor::release
