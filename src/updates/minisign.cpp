/*
 * Checks downloaded bytes against a minisign signature with libsodium. verify_update_signature is
 * the way in from the manifest and settings: it undoes the outer base64 of key and signature,
 * requires both to be UTF-8, has the two file readers turn them into fixed-size arrays and passes
 * these to verify. The readers settle lengths and algorithm, so verify deals only with the key id
 * and the cryptography. It accepts the data only if both the signature and the global signature
 * over the trusted comment hold.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/utf8.h"
#include "updates/base64.h"

namespace velmor::updates::minisign {
namespace {

// The three parts are algorithm, key id and key or signature, so a key line decodes to 42 bytes
// and a signature line to 74.
constexpr size_t public_key_bytes = 2 + 8 + 32;
constexpr size_t signature_bytes = 2 + 8 + 64;

// libsodium picks its fastest code paths in sodium_init(); every entry point calls this.
bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 if the library was already set up and -1 on failure. The
  // static runs it once, also when threads arrive together.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The first `count` lines of `text`.
std::optional<std::vector<std::string_view>> first_lines(std::string_view text, size_t count) {
  std::vector<std::string_view> lines;
  while (lines.size() < count && !text.empty()) {
    // Without a further "\n", end is npos and substr takes the rest, so a last line needs no line
    // end. A final "\n" starts no new line: "a\n" has one line, and asking for two fails.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (lines.size() < count) return std::nullopt;
  return lines;
}

// A line's bytes when it is base64 of exactly `size` bytes.
std::optional<std::string> decode_line(std::string_view line, size_t size) {
  auto bytes = decode_base64(line);
  // The exact length is what lets the readers index and slice the result with fixed offsets
  // without checking again.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

// `from` must hold at least N bytes: copy_n does not look at its length.
template <size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::copy_n(from.begin(), N, to.begin());
}

bool supported_algorithm(std::string_view bytes) { return bytes[0] == 'E' && (bytes[1] == 'd' || bytes[1] == 'D'); }

}  // namespace

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t bad = 0;
    const size_t length = utf8_sequence_length(bytes, &bad);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

expected<PublicKey, UpdaterError> read_public_key_file(std::string_view text) {
  auto lines = first_lines(text, 2);
  if (!lines) return unexpected(UpdaterError::minisign_encoding());
  auto bytes = decode_line((*lines)[1], public_key_bytes);
  if (!bytes) return unexpected(UpdaterError::minisign_encoding());
  // A view into `bytes`, which therefore has to live until the last copy below.
  std::string_view raw = *bytes;
  if (!supported_algorithm(raw)) return unexpected(UpdaterError::unsupported_algorithm());
  PublicKey key;
  copy_bytes(key.algorithm, raw.substr(0, 2));
  copy_bytes(key.key_id, raw.substr(2, 8));
  copy_bytes(key.key, raw.substr(10, 32));
  return key;
}

expected<Signature, UpdaterError> read_signature_file(std::string_view text) {
  auto lines = first_lines(text, 4);
  if (!lines) return unexpected(UpdaterError::minisign_encoding());
  auto bytes = decode_line((*lines)[1], signature_bytes);
  if (!bytes) return unexpected(UpdaterError::minisign_encoding());
  std::string_view raw = *bytes;
  if (!supported_algorithm(raw)) return unexpected(UpdaterError::unsupported_algorithm());
  std::string_view comment_line = (*lines)[2];
  if (!comment_line.starts_with(trusted_comment_prefix)) return unexpected(UpdaterError::minisign_encoding());
  auto global = decode_line((*lines)[3], 64);
  if (!global) return unexpected(UpdaterError::minisign_encoding());
  Signature sig;
  // supported_algorithm has already limited this byte to 'd' or 'D', so anything but 'D' means a
  // signature over the file itself.
  sig.prehashed = raw[1] == 'D';
  copy_bytes(sig.key_id, raw.substr(2, 8));
  copy_bytes(sig.signature, raw.substr(10, 64));
  // Kept byte for byte, without the line end, because the global signature is made over exactly
  // these bytes; trimming it would make verify fail.
  sig.trusted_comment = comment_line.substr(trusted_comment_prefix.size());
  copy_bytes(sig.global_signature, *global);
  return sig;
}

expected<void, UpdaterError> verify(std::span<const std::uint8_t> data, const Signature& signature,
                                    const PublicKey& key) {
  // Compared before any cryptography, so that a signature made with another key gets its own error
  // and not a plain mismatch.
  if (signature.key_id != key.key_id) return unexpected(UpdaterError::different_key());
  if (!sodium_ready()) return unexpected(UpdaterError::signature_mismatch());
  int verified = -1;
  if (signature.prehashed) {
    // The largest digest size is 64 bytes, the BLAKE2b-512 that the format asks for, computed here
    // without a key. Another size would give a different digest and fail every prehashed
    // signature.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return unexpected(UpdaterError::signature_mismatch());

  // The signed message is the 64 raw signature bytes and then the comment, so a 20-byte comment
  // makes 84 bytes. Including the signature ties the comment to it: a comment taken from another
  // signature of the same key does not pass.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return unexpected(UpdaterError::signature_mismatch());
  }
  return {};
}

}  // namespace velmor::updates::minisign

namespace velmor::updates {

expected<void, UpdaterError> verify_update_signature(std::span<const std::uint8_t> data,
                                                     std::string_view signature_base64,
                                                     std::string_view public_key_base64) {
  // The key is read first, so when both texts are bad the error is the key's.
  auto key_text = decode_base64(public_key_base64);
  if (!key_text) return unexpected(UpdaterError{UpdaterErrorKind::base64, std::move(key_text).error()});
  if (!minisign::is_utf8(*key_text)) return unexpected(UpdaterError::minisign_encoding());
  VELMOR_TRY(const auto key, minisign::read_public_key_file(*key_text));

  auto signature_text = decode_base64(signature_base64);
  if (!signature_text) return unexpected(UpdaterError{UpdaterErrorKind::base64, std::move(signature_text).error()});
  if (!minisign::is_utf8(*signature_text)) return unexpected(UpdaterError::signature_not_text(signature_base64));
  VELMOR_TRY(const auto signature, minisign::read_signature_file(*signature_text));

  return minisign::verify(data, signature, key);
}

}  // namespace velmor::updates
