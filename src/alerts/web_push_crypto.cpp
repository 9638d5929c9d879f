/*
 * Decrypts a Web Push message (RFC 8291 over the aes128gcm coding of RFC 8188) with the device's
 * keys. decrypt_web_push reads the header, has derive_web_push_content_keys turn the device's
 * keys, the sender's key and the salt into one content key and nonce base, then opens the records
 * in order and strips their padding. A failure at any step refuses the whole message with a
 * WebPushRefusal, and no partial plaintext is handed out. Nothing is kept between calls.
 */
#include "alerts/web_push_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <climits>
#include <memory>
#include <string>

#include "alerts/p256.h"
#include "base/error.h"

namespace velmor::alerts {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The salt, four bytes of record size and one byte of key id length. The key id that follows is
// not counted.
constexpr std::size_t header_fixed_size = web_push_salt_size + 4 + 1;

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Wipes a secret when it goes out of scope.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};
  Secret() = default;
  // Not copyable, so the secret has one place to be wiped.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // Unlike a plain memset just before the end of an object's life, OPENSSL_cleanse is not
  // optimised away.
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Bytes as_bytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

OSSL_PARAM octets(const char* name, Bytes bytes) {
  // libcrypto only reads these; its parameter type has no const.
  return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

// One step of HKDF-SHA256 (RFC 5869) by libcrypto: extract (salt, input key) into a
// 32-byte pseudorandom key, or expand (key, info) into `out`.
bool hkdf(int mode, Bytes salt, Bytes key, Bytes info, std::span<std::uint8_t> out) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;
  char digest[] = "SHA256";
  // Room for mode, digest, key, either salt or info, and the end marker. The entries point at the
  // caller's buffers and at `mode` and `digest`, which must therefore live until EVP_KDF_derive
  // returns.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, key);
  if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
    params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  } else {
    params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  }
  params[n] = OSSL_PARAM_construct_end();
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

// Extracting yields exactly one SHA-256 digest, hence the fixed 32-byte output.
bool hkdf_extract(Bytes salt, Bytes input_key, std::span<std::uint8_t, 32> prk) {
  return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, input_key, {}, prk);
}

bool hkdf_expand(Bytes prk, Bytes info, std::span<std::uint8_t> out) {
  return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, info, out);
}

// ECDH between the device's private key and the sender's public key: the x coordinate.
expected<void, WebPushRefusal> agree(const DeviceKeys& keys, Bytes sender_public_key,
                                     std::span<std::uint8_t, 32> shared) {
  // The stored pair is rebuilt and checked for each message, so damaged device keys are reported
  // as such and not as a message that fails to decrypt.
  const p256::Pkey own = p256::key_pair(keys.private_key(), keys.public_key_uncompressed());
  if (!own) return unexpected(WebPushRefusal::device_keys_invalid);
  const p256::Pkey peer = p256::public_key(sender_public_key);
  if (!peer) return unexpected(WebPushRefusal::sender_key_invalid);
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  // Goes in as the room available and comes back as the length written, which must be the full 32
  // bytes.
  std::size_t size = shared.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return unexpected(WebPushRefusal::crypto_failure);
  // The last argument asks libcrypto to validate the peer key, so a refusal here is put down to
  // the sender's key.
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1) return unexpected(WebPushRefusal::sender_key_invalid);
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &size) != 1 || size != shared.size()) {
    return unexpected(WebPushRefusal::crypto_failure);
  }
  return {};
}

// Decrypts one record (ciphertext then tag) into `out`, appended.
bool open_record(const WebPushContentKeys& content, std::uint64_t sequence, Bytes record, std::vector<std::uint8_t>& out) {
  // A copy, so the base stays the same for every record. Sequence 0 uses the base as it is, 1
  // changes byte 11, and 256 changes byte 10; the first four bytes never change.
  std::array<std::uint8_t, 12> nonce = content.nonce_base;
  // The sequence number is a 96-bit big-endian integer XORed into the nonce base.
  for (std::size_t i = 0; i < 8; ++i) nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(sequence >> (8 * i));
  // The record must be at least as long as the tag, or these spans would run outside it.
  // decrypt_web_push makes sure of that before it calls.
  const Bytes ciphertext = record.first(record.size() - web_push_tag_size);
  const Bytes tag = record.last(web_push_tag_size);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), EVP_aes_128_gcm(), content.key.data(), nonce.data(), nullptr) != 1) {
    return false;
  }
  // Decrypts straight into the end of `out`, behind the text of earlier records.
  const std::size_t start = out.size();
  out.resize(start + ciphertext.size());
  int written = 0;
  int final_written = 0;
  // GCM gives out plaintext before it is authenticated; only EVP_DecryptFinal_ex compares the tag,
  // so the tag must be set before it and nothing may be used until it succeeds.
  const bool opened =
      EVP_DecryptUpdate(ctx.get(), out.data() + start, &written, ciphertext.data(), static_cast<int>(ciphertext.size())) == 1 &&
      static_cast<std::size_t>(written) == ciphertext.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), const_cast<std::uint8_t*>(tag.data())) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out.data() + start + written, &final_written) == 1;
  // The bytes written so far failed authentication, so they are wiped before the vector is cut
  // back to the earlier records.
  if (!opened) {
    OPENSSL_cleanse(out.data() + start, ciphertext.size());
    out.resize(start);
  }
  return opened;
}

// Strips a record's padding from the end of `plaintext` (which starts at `start`): the
// delimiter is the last non-zero byte, 0x02 in the last record and 0x01 in the others.
expected<void, WebPushRefusal> strip_padding(std::vector<std::uint8_t>& plaintext, std::size_t start, bool last) {
  // For example, 'h' 'i' 0x02 0x00 0x00 moves `end` from 5 to 3, finds 0x02 and keeps 2 bytes.
  // Stopping at `start` keeps an all-zero record from eating into the text before it.
  std::size_t end = plaintext.size();
  while (end > start && plaintext[end - 1] == 0) --end;
  if (end == start) return unexpected(WebPushRefusal::padding_invalid);
  const std::uint8_t delimiter = plaintext[end - 1];
  if (delimiter == 0x02 && !last) return unexpected(WebPushRefusal::data_after_last);
  // The final record present says that more follow. Each tag covers just its own record, so this
  // delimiter is what reveals a message cut at a record boundary.
  if (delimiter == 0x01 && last) return unexpected(WebPushRefusal::truncated);
  if (delimiter != (last ? 0x02 : 0x01)) return unexpected(WebPushRefusal::padding_invalid);
  plaintext.resize(end - 1);
  return {};
}

// Big-endian, as the header stores it. The caller passes at least four bytes.
std::uint32_t read_u32(Bytes b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

// With no default case, compilers can warn about a refusal that has no text. The last return
// covers a value outside the enumeration.
std::string_view describe(WebPushRefusal refusal) {
  switch (refusal) {
    case WebPushRefusal::empty: return "the push message is empty";
    case WebPushRefusal::too_large: return "the push message is too large";
    case WebPushRefusal::header_truncated: return "the push message's header is cut short";
    case WebPushRefusal::record_size_invalid: return "the push message's record size is below 18";
    case WebPushRefusal::key_id_invalid: return "the push message's key id is not 65 bytes";
    case WebPushRefusal::sender_key_invalid: return "the push message's sender key is not a P-256 point";
    case WebPushRefusal::no_records: return "the push message has no records";
    case WebPushRefusal::record_too_short: return "a record of the push message is too short";
    case WebPushRefusal::not_authentic: return "the push message does not decrypt with this device's keys";
    case WebPushRefusal::padding_invalid: return "a record of the push message has malformed padding";
    case WebPushRefusal::truncated: return "the push message is cut short after a record";
    case WebPushRefusal::data_after_last: return "the push message goes on after its last record";
    case WebPushRefusal::device_keys_invalid: return "the device's push keys are unusable";
    case WebPushRefusal::crypto_failure: return "libcrypto could not decrypt the push message";
  }
  return "the push message was refused";
}

// Runs extract and expand twice: first with the auth secret to tie the agreed secret to both
// parties, then with the message's salt to get keys for this message alone. The sizes are checked
// here as well because this can be called without decrypt_web_push's header checks.
expected<WebPushContentKeys, WebPushRefusal> derive_web_push_content_keys(const DeviceKeys& keys,
                                                                          Bytes sender_public_key, Bytes salt) {
  if (sender_public_key.size() != p256_public_key_size) return unexpected(WebPushRefusal::key_id_invalid);
  if (salt.size() != web_push_salt_size) return unexpected(WebPushRefusal::header_truncated);

  // RFC 8291 section 3.3 and 3.4: the auth secret salts the shared secret, and the info
  // binds both public keys, the device's first.
  Secret<32> shared;
  VELMOR_TRY_STATUS(agree(keys, sender_public_key, shared.bytes));
  Secret<32> prk_key;
  if (!hkdf_extract(keys.auth_secret(), shared.bytes, prk_key.bytes)) return unexpected(WebPushRefusal::crypto_failure);
  // The explicit length keeps the closing zero byte, which belongs to the label: 13 characters and
  // the zero make 14. With both 65-byte keys the info comes to 144 bytes.
  constexpr std::string_view key_label("WebPush: info\0", 14);
  std::vector<std::uint8_t> key_info(key_label.begin(), key_label.end());
  const auto& device_public = keys.public_key_uncompressed();
  key_info.insert(key_info.end(), device_public.begin(), device_public.end());
  key_info.insert(key_info.end(), sender_public_key.begin(), sender_public_key.end());
  Secret<32> input_key;
  if (!hkdf_expand(prk_key.bytes, key_info, input_key.bytes)) return unexpected(WebPushRefusal::crypto_failure);

  // RFC 8188 section 2.2 and 2.3: the message's salt over that key.
  Secret<32> prk;
  if (!hkdf_extract(salt, input_key.bytes, prk.bytes)) return unexpected(WebPushRefusal::crypto_failure);
  // These lengths also count the closing zero byte, 27 + 1 and 23 + 1; a changed label needs its
  // number changed too.
  constexpr std::string_view cek_info("Content-Encoding: aes128gcm\0", 28);
  constexpr std::string_view nonce_info("Content-Encoding: nonce\0", 24);
  WebPushContentKeys content;
  // Both outputs come from the same pseudorandom key and differ only through their labels; each
  // destination's size sets how much is derived.
  if (!hkdf_expand(prk.bytes, as_bytes(cek_info), content.key) ||
      !hkdf_expand(prk.bytes, as_bytes(nonce_info), content.nonce_base)) {
    return unexpected(WebPushRefusal::crypto_failure);
  }
  return content;
}

expected<std::vector<std::uint8_t>, WebPushRefusal> decrypt_web_push(const DeviceKeys& keys, Bytes body,
                                                                      std::size_t max_bytes) {
  if (body.empty()) return unexpected(WebPushRefusal::empty);
  // Past INT_MAX libcrypto's lengths would not hold a record; no push message is near it.
  if (body.size() > max_bytes || body.size() > static_cast<std::size_t>(INT_MAX)) {
    return unexpected(WebPushRefusal::too_large);
  }
  if (body.size() < header_fixed_size) return unexpected(WebPushRefusal::header_truncated);
  const Bytes salt = body.first(web_push_salt_size);
  const std::uint32_t record_size = read_u32(body.subspan(web_push_salt_size, 4));
  const std::size_t key_id_size = body[web_push_salt_size + 4];
  // Also keeps a record size of zero away from the remainder taken below.
  if (record_size < web_push_min_record_size) return unexpected(WebPushRefusal::record_size_invalid);
  if (key_id_size != p256_public_key_size) return unexpected(WebPushRefusal::key_id_invalid);
  if (body.size() < header_fixed_size + key_id_size) return unexpected(WebPushRefusal::header_truncated);
  const Bytes sender_public_key = body.subspan(header_fixed_size, key_id_size);
  Bytes records = body.subspan(header_fixed_size + key_id_size);
  if (records.empty()) return unexpected(WebPushRefusal::no_records);
  // Shape first, keys after: a body that cannot be right costs no key agreement.
  const std::size_t last_size = records.size() % record_size == 0 ? record_size : records.size() % record_size;
  // The last record needs its tag and at least the delimiter byte. With record size 40, 100 bytes
  // split into 40, 40 and 20, which passes, while 90 bytes leave 10, which is refused. The other
  // records are full ones, covered by the minimum record size.
  if (last_size < web_push_tag_size + 1) return unexpected(WebPushRefusal::record_too_short);

  auto content = derive_web_push_content_keys(keys, sender_public_key, salt);
  if (!content) return unexpected(content.error());
  // Wipes the content key and nonce base on every return below. It refers to `content`, so it must
  // be declared after it and be destroyed first.
  struct WipeOnExit {
    WebPushContentKeys& keys;
    ~WipeOnExit() {
      OPENSSL_cleanse(keys.key.data(), keys.key.size());
      OPENSSL_cleanse(keys.nonce_base.data(), keys.nonce_base.size());
    }
  } wipe_content{*content};
  const auto wipe = [](std::vector<std::uint8_t>& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); };
  std::vector<std::uint8_t> plaintext;
  // No plaintext can be longer than its records, so the vector never grows past this. A
  // reallocation would leave an old copy of the text on the heap that nothing wipes.
  plaintext.reserve(records.size());
  // Records must be opened in the order they arrive, since the count goes into each nonce.
  for (std::uint64_t sequence = 0; !records.empty(); ++sequence) {
    const std::size_t size = std::min<std::size_t>(records.size(), record_size);
    const bool last = size == records.size();
    const std::size_t start = plaintext.size();
    if (!open_record(*content, sequence, records.first(size), plaintext)) {
      // Earlier records may already be decrypted here; their text goes too, as the message is
      // taken whole or not at all.
      wipe(plaintext);
      return unexpected(WebPushRefusal::not_authentic);
    }
    if (auto stripped = strip_padding(plaintext, start, last); !stripped) {
      wipe(plaintext);
      return unexpected(stripped.error());
    }
    records = records.subspan(size);
  }
  // May be empty: a single record holding just its delimiter is a valid message without content.
  return plaintext;
}

}  // namespace velmor::alerts
