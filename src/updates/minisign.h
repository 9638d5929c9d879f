// Release signatures in the minisign format (Ed25519), as the update protocol carries
// them: the public key and each signature are the base64 of the text of a minisign
// key or signature file.
//
//   public key file  line 1 a free comment
//                    line 2 base64 of "Ed" or "ED", the 8-byte key id, the 32-byte key
//   signature file   line 1 a free comment
//                    line 2 base64 of "Ed" (over the file) or "ED" (over its BLAKE2b-512
//                           digest), the 8-byte key id, the 64-byte signature
//                    line 3 "trusted comment: " and the comment
//                    line 4 base64 of the 64-byte global signature over the signature
//                           bytes followed by the comment
//
// Lines end in "\n", optionally preceded by "\r"; lines after those named are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "updates/updater_error.h"

namespace velmor::updates::minisign {

inline constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": made over the BLAKE2b-512 digest of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // line 3 after its prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Whether `bytes` is well-formed UTF-8: key and signature texts must be text.
bool is_utf8(std::string_view bytes);

// The texts of the files themselves (not base64 of them).
expected<PublicKey, UpdaterError> read_public_key_file(std::string_view text);
expected<Signature, UpdaterError> read_signature_file(std::string_view text);

// Checks `signature` over `data` with `key`: key ids first, then the signature, then
// the global signature over the trusted comment.
expected<void, UpdaterError> verify(std::span<const std::uint8_t> data, const Signature& signature,
                                    const PublicKey& key);

}  // namespace velmor::updates::minisign

namespace velmor::updates {

// Verifies downloaded bytes against a "signature" of the manifest and the "pubkey" of
// the settings, both the base64 of their file's text. Any failure gives its
// UpdaterError; the bytes are then not to be used.
expected<void, UpdaterError> verify_update_signature(std::span<const std::uint8_t> data,
                                                     std::string_view signature_base64,
                                                     std::string_view public_key_base64);

}  // namespace velmor::updates
