/*
 * Builds encrypted push bodies the way an application server would, so the tests can decrypt them
 * with the device's code. Sender::values runs the key schedule from ECDH through two rounds of
 * HKDF to the content key and nonce; Sender::body calls it, writes the header and seals each
 * record under its own nonce. The OpenSSL helpers report failures through EXPECT and carry on, so
 * a broken step shows as a failed test. Records are taken as given: neither their padding nor
 * their fit with rs is checked, which lets tests build malformed messages.
 */
#include "web_push_sender.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <memory>

#include "alerts/base64url.h"

namespace velmor::alerts::testing {

Bytes b64(std::string_view text) {
  // Text that does not decode records a failure and yields no bytes, so a mistyped constant shows
  // up here first.
  auto bytes = decode_base64url(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or(Bytes{});
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

DeviceKeys example_device_keys() {
  return DeviceKeys::from_bytes(b64(rfc8291::ua_private), b64(rfc8291::ua_public), b64(rfc8291::auth_secret)).value();
}

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// A P-256 key from its point and, when given, its private scalar.
Pkey sender_key(const Bytes& point, const Bytes* scalar) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  // The scalar is read as a big-endian number. The builder keeps a reference to n until
  // OSSL_PARAM_BLD_to_param has run, so n must not be freed before that.
  BIGNUM* n = scalar ? BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), nullptr) : nullptr;
  if (n) OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, n);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx.get());
  // Without a scalar only the public half is asked for, which is all a peer key needs. On failure
  // key stays null, and the expectation below reports it.
  EVP_PKEY_fromdata(ctx.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  OSSL_PARAM_free(params);
  BN_free(n);
  OSSL_PARAM_BLD_free(build);
  EXPECT_NE(key, nullptr);
  return Pkey(key);
}

Bytes ecdh(const Bytes& own_private, const Bytes& own_public, const Bytes& peer_public) {
  const Pkey own = sender_key(own_public, &own_private);
  const Pkey peer = sender_key(peer_public, nullptr);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  Bytes secret(32);
  std::size_t size = secret.size();
  EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), secret.data(), &size), 1);
  EXPECT_EQ(size, 32u);
  return secret;
}

// HKDF through the EVP_PKEY interface (the module uses EVP_KDF).
Bytes hkdf(int mode, const Bytes& salt, const Bytes& key, const Bytes& info, std::size_t size) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_mode(ctx.get(), mode), 1);
  // The key is the input keying material when extracting and the pseudorandom key when expanding.
  EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key.data(), static_cast<int>(key.size())), 1);
  // Extract uses the salt and expand uses the info; the argument that does not fit the mode is
  // ignored, so callers pass it empty.
  if (mode == EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY) {
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())), 1);
  } else {
    EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())), 1);
  }
  Bytes out(size);
  std::size_t written = size;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &written), 1);
  EXPECT_EQ(written, size);
  return out;
}
Bytes extract(const Bytes& salt, const Bytes& ikm) { return hkdf(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, salt, ikm, {}, 32); }
Bytes expand(const Bytes& prk, const Bytes& info, std::size_t size) {
  return hkdf(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, {}, prk, info, size);
}

}  // namespace

SenderValues Sender::values(const Bytes& ua_public, const Bytes& auth) const {
  SenderValues v;
  v.ecdh_secret = ecdh(private_key, public_key, ua_public);
  v.prk_key = extract(auth, v.ecdh_secret);
  // The labels end in a zero byte that is part of the HKDF input. The explicit length keeps it,
  // where a plain literal would stop before it: 13 characters and the zero make 14. The device's
  // key comes before the sender's; swapping them would change every later value. In all this is 14
  // + 65 + 65 = 144 bytes.
  v.key_info = concat({text_bytes(std::string_view("WebPush: info\0", 14)), ua_public, public_key});
  v.ikm = expand(v.prk_key, v.key_info, 32);
  v.prk = extract(salt, v.ikm);
  v.cek = expand(v.prk, text_bytes(std::string_view("Content-Encoding: aes128gcm\0", 28)), 16);
  v.nonce = expand(v.prk, text_bytes(std::string_view("Content-Encoding: nonce\0", 24)), 12);
  return v;
}

Bytes Sender::body(const Bytes& ua_public, const Bytes& auth, const std::vector<Bytes>& records,
                   std::uint32_t rs) const {
  const SenderValues v = values(ua_public, auth);
  Bytes out = salt;
  // Big-endian, so 4096 is written as 00 00 10 00. rs is only announced here; the records are not
  // split or measured by it.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(rs >> shift));
  out.push_back(static_cast<std::uint8_t>(public_key.size()));
  out.insert(out.end(), public_key.begin(), public_key.end());
  for (std::size_t seq = 0; seq < records.size(); ++seq) {
    Bytes nonce = v.nonce;
    // The record's number is XORed into the end of the nonce, so no two records share one under
    // the same key. Record 0 uses the nonce as derived, record 1 changes the last byte and record
    // 256 the one before it. Two bytes are enough for 65536 records.
    nonce[11] ^= static_cast<std::uint8_t>(seq);
    nonce[10] ^= static_cast<std::uint8_t>(seq >> 8);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, v.cek.data(), nonce.data()), 1);
    Bytes sealed(records[seq].size() + 16);
    int n = 0;
    int final_n = 0;
    EXPECT_EQ(
        EVP_EncryptUpdate(ctx.get(), sealed.data(), &n, records[seq].data(), static_cast<int>(records[seq].size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), sealed.data() + n, &final_n), 1);
    // The tag exists only after EncryptFinal, and it goes right behind the ciphertext, which is as
    // long as the record.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + records[seq].size()), 1);
    out.insert(out.end(), sealed.begin(), sealed.end());
  }
  return out;
}

Bytes Sender::body_for(const DeviceKeys& keys, const std::vector<Bytes>& records, std::uint32_t rs) const {
  return body(Bytes(keys.public_key_uncompressed().begin(), keys.public_key_uncompressed().end()),
              Bytes(keys.auth_secret().begin(), keys.auth_secret().end()), records, rs);
}

Bytes padded(std::string_view text, std::uint8_t delimiter, std::size_t zeros) {
  // padded("hello", 0x02, 40) gives 5 + 1 + 40 = 46 bytes, or 62 once sealed with its tag.
  Bytes record = text_bytes(text);
  record.push_back(delimiter);
  record.insert(record.end(), zeros, 0);
  return record;
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace velmor::alerts::testing
