// Web Push messages on the device: base64url, the device's keys and their file, the
// subscription's JSON, and the decryption, checked against the example of RFC 8291
// section 5 and against a sender written here with libcrypto's other HKDF interface.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/base64url.h"
#include "alerts/web_push_crypto.h"
#include "alerts/web_push_keys.h"
#include "support/files.h"
#include "web_push_sender.h"

namespace velmor::alerts {

// gtest names a refusal by its reason.
void PrintTo(WebPushRefusal refusal, std::ostream* out) { *out << describe(refusal); }

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

using namespace testing;

// Salt (16), rs (4), idlen (1) and the sender's uncompressed point (65) make 86 bytes. The first
// record starts at this offset, and the cuts and splices below rely on it, so it holds only for a
// 65-byte keyid.
constexpr std::size_t header_size = 16 + 4 + 1 + 65;

// ---- base64url ----------------------------------------------------------------------

TEST(Base64url, EncodesAndDecodesWithoutPadding) {
  // The lengths cover each remainder modulo 3. The last case needs the URL alphabet: fb ff splits
  // into the six-bit values 62, 63 and 60, hence "-_8" where plain base64 has "+/8".
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64url(text_bytes(c.bytes)), c.text);
    EXPECT_EQ(decode_base64url(c.text), std::optional(text_bytes(c.bytes))) << c.text;
  }
}

TEST(Base64url, RefusesAnythingButStrictUnpaddedText) {
  // Leftover bits must be zero. "Zg" and "Zh" both carry the byte of "f", but h is 33 and leaves
  // 0001 over; accepting it would give one byte string two spellings. A lone "Z" holds six bits,
  // too few for a byte.
  for (const std::string_view text : {"Zg==", "Zg=", "Z", "Zh", "Zm9=", "+/8", "Zm 9v", "Zm9v\n", "Zm9\0"}) {
    EXPECT_EQ(decode_base64url(text), std::nullopt) << text;
  }
}

// ---- RFC 8291 section 5 ----------------------------------------------------------------

TEST(WebPushExample, TheSenderWrittenHereGivesEveryValueOfTheExample) {
  const Sender sender;
  const SenderValues v = sender.values(b64(rfc8291::ua_public), b64(rfc8291::auth_secret));
  EXPECT_EQ(encode_base64url(v.ecdh_secret), rfc8291::ecdh_secret);
  EXPECT_EQ(encode_base64url(v.prk_key), rfc8291::prk_key);
  EXPECT_EQ(encode_base64url(v.key_info), rfc8291::key_info);
  EXPECT_EQ(encode_base64url(v.ikm), rfc8291::ikm);
  EXPECT_EQ(encode_base64url(v.prk), rfc8291::prk);
  EXPECT_EQ(encode_base64url(v.cek), rfc8291::cek);
  EXPECT_EQ(encode_base64url(v.nonce), rfc8291::nonce);
  // One record, rs 4096, the delimiter and no padding.
  EXPECT_EQ(encode_base64url(sender.body(b64(rfc8291::ua_public), b64(rfc8291::auth_secret),
                                         {padded(rfc8291::plaintext, 0x02)}, 4096)),
            rfc8291::body);
}

TEST(WebPushExample, TheDeviceDerivesTheExamplesKeyAndNonce) {
  // The ECDH secret and both extract steps feed these two values, so a match covers the whole
  // derivation. nonce_base equals the example's nonce because record 0 XORs zero into it.
  const auto content =
      derive_web_push_content_keys(example_device_keys(), b64(rfc8291::as_public), b64(rfc8291::salt));
  ASSERT_TRUE(content);
  EXPECT_EQ(encode_base64url(content->key), rfc8291::cek);
  EXPECT_EQ(encode_base64url(content->nonce_base), rfc8291::nonce);
}

TEST(WebPushExample, TheDeviceDecryptsTheExamplesBody) {
  // The body is 144 bytes: 86 of header, then one record of 58, made of 41 bytes of text, the
  // delimiter and a 16-byte tag. Being the last record, it may be shorter than rs.
  const auto plaintext = decrypt_web_push(example_device_keys(), b64(rfc8291::body));
  ASSERT_TRUE(plaintext) << describe(plaintext.error());
  EXPECT_EQ(as_text(*plaintext), rfc8291::plaintext);
}

TEST(WebPushExample, TheExamplesKeysAreItsSubscription) {
  const auto json = web_push_subscription_json("https://push.example.net/push/JzLQ3raZJfFBR0aqvOMsLrt54w4rJUsV",
                                               example_device_keys());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, std::string(R"({"endpoint":"https://push.example.net/push/JzLQ3raZJfFBR0aqvOMsLrt54w4rJUsV",)") +
                       R"("keys":{"auth":")" + std::string(rfc8291::auth_secret) + R"(","p256dh":")" +
                       std::string(rfc8291::ua_public) + R"("}})");
}

TEST(WebPushSubscription, RefusesAnEndpointThatCannotBeSent) {
  const DeviceKeys keys = example_device_keys();
  // Three ways to fail: nothing at all, a byte (0xff) that cannot occur in UTF-8 and so not in
  // JSON text, and a length of 4121 bytes.
  EXPECT_FALSE(web_push_subscription_json("", keys));
  EXPECT_FALSE(web_push_subscription_json("https://push.example.net/\xff", keys));
  EXPECT_FALSE(web_push_subscription_json("https://push.example.net/" + std::string(4096, 'a'), keys));
}

// ---- Decryption ------------------------------------------------------------------------

TEST(WebPushDecrypt, RoundTripsWhatASenderEncrypts) {
  const DeviceKeys keys = DeviceKeys::generate().value();
  const Sender sender;
  // Each record but the last has to encrypt to exactly rs bytes, as the reader splits the body by
  // rs alone: "ab" and its delimiter are 3 bytes, and 16 of tag make 19. "abc" at rs 20 fills the
  // last record completely with nothing after it. A record of padding alone adds no text, and its
  // 0x01 does not end the message.
  const struct {
    const char* name;
    std::vector<Bytes> records;
    std::uint32_t rs;
    std::string plaintext;
  } cases[] = {
      {"single record, padded", {padded("hello", 0x02, 40)}, 4096, "hello"},
      {"empty message", {padded("", 0x02)}, 4096, ""},
      {"record filling rs", {padded("abc", 0x02)}, 20, "abc"},
      {"three records", {padded("ab", 0x01), padded("cd", 0x01), padded("e", 0x02, 1)}, 19, "abcde"},
      {"record of padding alone", {padded("", 0x01, 2), padded("x", 0x02)}, 19, "x"},
  };
  for (const auto& c : cases) {
    const auto plaintext = decrypt_web_push(keys, sender.body_for(keys, c.records, c.rs));
    ASSERT_TRUE(plaintext) << c.name << ": " << describe(plaintext.error());
    EXPECT_EQ(as_text(*plaintext), c.plaintext) << c.name;
  }
}

Bytes flipped(Bytes body, std::size_t at) {
  body.at(at) ^= 0x01;
  return body;
}

Bytes cut(const Bytes& body, std::size_t size) { return Bytes(body.begin(), body.begin() + static_cast<long>(size)); }

Bytes with_record_size(Bytes body, std::uint32_t rs) {
  // rs is big-endian at offset 16, right after the salt: 40 becomes 00 00 00 28. The records stay
  // untouched, so header and records can be made to disagree.
  for (int i = 0; i < 4; ++i) body[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rs >> (24 - 8 * i));
  return body;
}

Bytes with_key_id(const Bytes& body, const Bytes& key_id) {
  // Keeps the salt and rs (20 bytes), writes a new idlen and keyid, and takes the records from
  // offset 86 of the original, so `body` itself must have a 65-byte keyid. idlen is one byte and
  // holds lengths up to 255.
  Bytes out = cut(body, 20);
  out.push_back(static_cast<std::uint8_t>(key_id.size()));
  out.insert(out.end(), key_id.begin(), key_id.end());
  out.insert(out.end(), body.begin() + header_size, body.end());
  return out;
}

TEST(WebPushDecrypt, RefusesEveryHostileBody) {
  const DeviceKeys keys = example_device_keys();
  const Sender sender;
  const Bytes good = b64(rfc8291::body);
  // Both starting bodies, this one and `multi` below, must decrypt first; otherwise a case could
  // be refused for something other than its change.
  ASSERT_TRUE(decrypt_web_push(keys, good));
  // With the same key pair the ECDH secret stays the same. The auth secret is the salt of the
  // first extract, so changing it alone gives another content key and the tag fails.
  const Bytes other_auth(16, 0x5a);
  const DeviceKeys wrong_auth = DeviceKeys::from_bytes(b64(rfc8291::ua_private), b64(rfc8291::ua_public), other_auth).value();
  const DeviceKeys other_device = DeviceKeys::generate().value();
  // Right length and marker, but x = y = 0 would need the curve's constant b to be zero, so this
  // is no point of P-256.
  Bytes off_curve(65, 0);
  off_curve[0] = 0x04;
  Bytes compressed = b64(rfc8291::as_public);
  compressed[0] = 0x02;
  // Records of 19, 19 and 18 bytes follow the header. Cutting 18 bytes therefore removes exactly
  // the last one and leaves a final record that says more follow.
  const Bytes multi = sender.body_for(keys, {padded("ab", 0x01), padded("cd", 0x01), padded("e", 0x02)}, 19);
  ASSERT_TRUE(decrypt_web_push(keys, multi));

  // A record needs at least 17 bytes, the tag and a delimiter, so a cut to header_size + 16 leaves
  // one too few. In the last case 16 more bytes give 72 after the header: three chunks of 19 and
  // one of 15. The third chunk now ends in a stray byte and would fail its tag, so
  // record_too_short is reached only if lengths are checked before that chunk is decrypted.
  const struct {
    const char* name;
    const DeviceKeys& keys;
    // The delimiter is the last non-zero byte of a decrypted record. "hi" 02 00 00 07 00 therefore
    // ends at 07, and four zeros have no delimiter at all; both are padding_invalid although their
    // tags match. Swapped records already fail at the tag, as each nonce depends on the record's
    // position.
    Bytes body;
    // Size is judged before content: 4097 zero bytes also hold an rs of 0, yet too_large is
    // expected. The 144-byte body against a limit of 143 checks the boundary.
    std::size_t max_bytes;
    WebPushRefusal refusal;
  } cases[] = {
      {"wrong auth secret", wrong_auth, good, 4096, WebPushRefusal::not_authentic},
      {"another device's keys", other_device, good, 4096, WebPushRefusal::not_authentic},
      {"ciphertext byte flipped", keys, flipped(good, header_size + 3), 4096, WebPushRefusal::not_authentic},
      {"tag byte flipped", keys, flipped(good, good.size() - 1), 4096, WebPushRefusal::not_authentic},
      {"salt byte flipped", keys, flipped(good, 0), 4096, WebPushRefusal::not_authentic},
      // rs is not authenticated as such; it only splits the records, which then fail.
      {"rs splitting the record", keys, with_record_size(good, 40), 4096, WebPushRefusal::not_authentic},
      {"keyid byte flipped", keys, flipped(good, 21 + 10), 4096, WebPushRefusal::sender_key_invalid},
      {"keyid another valid point", keys, with_key_id(good, b64(rfc8291::ua_public)), 4096, WebPushRefusal::not_authentic},
      {"keyid off the curve", keys, with_key_id(good, off_curve), 4096, WebPushRefusal::sender_key_invalid},
      {"keyid compressed marker", keys, with_key_id(good, compressed), 4096, WebPushRefusal::sender_key_invalid},
      {"idlen 64", keys, with_key_id(good, cut(b64(rfc8291::as_public), 64)), 4096, WebPushRefusal::key_id_invalid},
      {"idlen 0", keys, with_key_id(good, {}), 4096, WebPushRefusal::key_id_invalid},
      {"rs 17", keys, with_record_size(good, 17), 4096, WebPushRefusal::record_size_invalid},
      {"rs 0", keys, with_record_size(good, 0), 4096, WebPushRefusal::record_size_invalid},
      {"empty body", keys, {}, 4096, WebPushRefusal::empty},
      {"cut in the fixed header", keys, cut(good, 20), 4096, WebPushRefusal::header_truncated},
      {"cut in the keyid", keys, cut(good, 50), 4096, WebPushRefusal::header_truncated},
      {"header alone", keys, cut(good, header_size), 4096, WebPushRefusal::no_records},
      {"record shorter than a tag", keys, cut(good, header_size + 16), 4096, WebPushRefusal::record_too_short},
      {"record's last byte cut", keys, cut(good, good.size() - 1), 4096, WebPushRefusal::not_authentic},
      {"over max_bytes", keys, good, good.size() - 1, WebPushRefusal::too_large},
      {"over the message limit", keys, Bytes(4097, 0), 4096, WebPushRefusal::too_large},
      {"last record says more follow", keys, sender.body_for(keys, {padded("hi", 0x01)}), 4096, WebPushRefusal::truncated},
      {"delimiter 0x03", keys, sender.body_for(keys, {padded("hi", 0x03)}), 4096, WebPushRefusal::padding_invalid},
      {"delimiter 0x00 alone", keys, sender.body_for(keys, {Bytes(4, 0)}), 4096, WebPushRefusal::padding_invalid},
      {"non-zero padding", keys, sender.body_for(keys, {concat({padded("hi", 0x02, 2), Bytes{0x07, 0}})}), 4096,
       WebPushRefusal::padding_invalid},
      {"cut at a record boundary", keys, cut(multi, multi.size() - 18), 4096, WebPushRefusal::truncated},
      {"first of two records says it is the last", keys,
       sender.body_for(keys, {padded("ab", 0x02), padded("cd", 0x02)}, 19), 4096, WebPushRefusal::data_after_last},
      {"records out of order", keys,
       concat({cut(multi, header_size), std::span(multi).subspan(header_size + 19, 19),
               std::span(multi).subspan(header_size, 19), std::span(multi).subspan(header_size + 38)}),
       4096, WebPushRefusal::not_authentic},
      {"last record too short", keys, concat({multi, Bytes(16, 0)}), 4096, WebPushRefusal::record_too_short},
  };
  for (const auto& c : cases) {
    const auto result = decrypt_web_push(c.keys, c.body, c.max_bytes);
    ASSERT_FALSE(result) << c.name << " gave \"" << as_text(*result) << "\"";
    // The exact reason matters: if one check were dropped, a later one might still refuse the
    // body, and a test for refusal alone would not notice.
    EXPECT_EQ(result.error(), c.refusal) << c.name << ": " << describe(result.error());
    EXPECT_FALSE(describe(result.error()).empty());
  }
}

TEST(WebPushDecrypt, EveryPrefixOfAGoodBodyIsRefused) {
  const DeviceKeys keys = example_device_keys();
  const Bytes good = b64(rfc8291::body);
  // Sizes run from 0 to 143, as 144 is the good body itself. Up to 85 the header is incomplete, 86
  // leaves no record, 87 to 102 leave too little for a tag and delimiter, and from 103 on the tag
  // is read from the wrong place.
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(decrypt_web_push(keys, cut(good, size))) << size;
  }
}

TEST(WebPushDecrypt, EveryOneBitChangeOfAGoodBodyIsRefused) {
  const DeviceKeys keys = example_device_keys();
  const Bytes good = b64(rfc8291::body);
  // Only the lowest bit of each byte is flipped. In the four skipped bytes that makes rs 16781312,
  // 69632, 4352 or 4097, all above the record's 58 bytes.
  for (std::size_t at = 0; at < good.size(); ++at) {
    // Bytes 16 to 19 are rs (4096): a bit more or less there splits no record, and the
    // one record still decrypts. The table above has an rs that does split it.
    if (at >= 16 && at < 20) continue;
    EXPECT_FALSE(decrypt_web_push(keys, flipped(good, at))) << at;
  }
}

// ---- The device's keys -----------------------------------------------------------------

TEST(DeviceKeys, AFreshPairHasTheRightShapeAndReadsBackFromItsText) {
  const DeviceKeys keys = DeviceKeys::generate().value();
  EXPECT_EQ(keys.public_key_uncompressed()[0], 0x04);
  EXPECT_NE(keys.auth_secret(), DeviceKeys::AuthSecret{});
  const std::string text = keys.serialise();
  EXPECT_LE(text.size(), max_device_keys_text);
  const auto back = DeviceKeys::parse(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->private_key(), keys.private_key());
  EXPECT_EQ(back->public_key_uncompressed(), keys.public_key_uncompressed());
  EXPECT_EQ(back->auth_secret(), keys.auth_secret());
  EXPECT_NE(DeviceKeys::generate().value().public_key_uncompressed(), keys.public_key_uncompressed());
}

TEST(DeviceKeys, RefusesTextThatIsNotAKeyPairOfItsOwn) {
  const std::string priv(rfc8291::ua_private), pub(rfc8291::ua_public), auth(rfc8291::auth_secret);
  // `extra` goes in before the closing brace, so it has to bring its own comma. Nothing is
  // escaped, which base64url text does not need.
  const auto text = [](const std::string& p, const std::string& q, const std::string& a, const std::string& extra = "") {
    return R"({"format":"velmor-push-keys-1","private_key":")" + p + R"(","public_key":")" + q + R"(","auth":")" + a +
           "\"" + extra + "}";
  };
  ASSERT_TRUE(DeviceKeys::parse(text(priv, pub, auth)));
  // Lengths count decoded bytes: 40 characters of the private key give 30 bytes instead of 32, and
  // 16 of the auth secret give 12 instead of 16. The other device's public key is a valid point
  // that does not belong to this private key. In "too long" the added spaces are valid JSON
  // whitespace, so the size limit alone refuses it.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "push keys"},
      {"an array", "[]"},
      {"no fields", "{}"},
      {"another format", R"({"format":"other","private_key":")" + priv + R"(","public_key":")" + pub + R"(","auth":")" + auth + "\"}"},
      {"an extra field", text(priv, pub, auth, R"(,"note":"x")")},
      {"short private key", text(priv.substr(0, 40), pub, auth)},
      {"short auth", text(priv, pub, auth.substr(0, 16))},
      {"padded base64", text(priv, pub, auth + "==")},
      {"another device's public key", text(priv, std::string(rfc8291::as_public), auth)},
      {"zero private key", text(encode_base64url(Bytes(32, 0)), pub, auth)},
      {"public key off the curve", text(priv, "BA" + std::string(84, 'A'), auth)},
      {"a number for a key", R"({"format":"velmor-push-keys-1","private_key":1,"public_key":")" + pub + R"(","auth":")" + auth + "\"}"},
      {"too long", text(priv, pub, auth) + std::string(max_device_keys_text, ' ')},
  };
  for (const auto& c : cases) {
    const auto keys = DeviceKeys::parse(c.text);
    ASSERT_FALSE(keys) << c.name;
    EXPECT_FALSE(keys.error().message.empty()) << c.name;
    // Messages can end up in logs, so none may quote the private key; its first 12 characters are
    // enough to detect that.
    EXPECT_EQ(keys.error().message.find(priv.substr(0, 12)), std::string::npos) << c.name << " quotes the key";
  }
}

// ---- The key file ----------------------------------------------------------------------

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // lstat looks at the entry itself, not at a link's target. If it fails, the failure is recorded
  // and the mode comes back as 0, since st starts zeroed.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DeviceKeyFile, IsMadeOnceInAPrivateFolderAndReadBackTheSame) {
  const test_support::TempFolder scratch;
  const fs::path folder = scratch / "state" / "push";
  const auto made = load_or_create_device_keys(folder);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "push-keys"), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no fresh file is left";
  // The second call finds the file and must return the same pair: a new one could not decrypt
  // messages for a subscription made with the first.
  const auto loaded = load_or_create_device_keys(folder);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->private_key(), made->private_key());
  EXPECT_EQ(loaded->public_key_uncompressed(), made->public_key_uncompressed());
  EXPECT_EQ(loaded->auth_secret(), made->auth_secret());
  EXPECT_TRUE(decrypt_web_push(*loaded, Sender().body_for(*made, {padded("ok", 0x02)})));
}

TEST(DeviceKeyFile, ReadsTheKeysOfTheExampleFromTheirFile) {
  const test_support::TempFolder scratch;
  write_file(scratch / "push-keys", example_device_keys().serialise(), fs::perms(0600));
  const auto keys = load_or_create_device_keys(scratch.path());
  ASSERT_TRUE(keys) << keys.error().message;
  EXPECT_EQ(encode_base64url(keys->public_key_uncompressed()), rfc8291::ua_public);
}

TEST(DeviceKeyFile, RefusesAFileOthersCouldReadOrAnythingButAPlainFile) {
  // The first three rows hold valid keys and add one bit to 0600 (0040, 0004 or 0020), so only the
  // mode can be the cause. The others have the right mode and bad content.
  const struct {
    const char* name;
    mode_t mode;
    std::string content;
    std::string expected;
  } cases[] = {
      {"group-readable", 0640, example_device_keys().serialise(), "group or others"},
      {"world-readable", 0604, example_device_keys().serialise(), "group or others"},
      {"group-writable", 0620, example_device_keys().serialise(), "group or others"},
      {"corrupt", 0600, "{\"format\":\"velmor-push-keys-1\"", "not a JSON object"},
      {"empty", 0600, "", "not a JSON object"},
      {"keys of another pair", 0600,
       R"({"format":"velmor-push-keys-1","private_key":")" + std::string(rfc8291::ua_private) + R"(","public_key":")" +
           std::string(rfc8291::as_public) + R"(","auth":")" + std::string(rfc8291::auth_secret) + "\"}",
       "belongs together"},
  };
  for (const auto& c : cases) {
    const test_support::TempFolder scratch;
    const fs::path file = scratch / "push-keys";
    write_file(file, c.content, fs::perms(c.mode));
    const auto keys = load_or_create_device_keys(scratch.path());
    ASSERT_FALSE(keys) << c.name;
    EXPECT_NE(keys.error().message.find(c.expected), std::string::npos) << c.name << ": " << keys.error().message;
    EXPECT_NE(keys.error().message.find(file.string()), std::string::npos) << c.name << " names the file";
    // A refused file is neither replaced by a new pair nor given a tighter mode. Replacing it
    // would cut off messages encrypted to the old public key.
    EXPECT_EQ(read_file(file), c.content) << c.name << " is left as it was";
    EXPECT_EQ(mode_of(file), c.mode) << c.name;
  }

  const test_support::TempFolder scratch;
  fs::create_directory(scratch / "push-keys");
  const auto keys = load_or_create_device_keys(scratch.path());
  ASSERT_FALSE(keys);
  EXPECT_NE(keys.error().message.find("not a regular file"), std::string::npos) << keys.error().message;
}

TEST(DeviceKeyFile, RefusesALinkAndLeavesItsTargetAsItWas) {
  const test_support::TempFolder scratch;
  const fs::path folder = scratch / "push";
  fs::create_directory(folder);
  // The existing target is 0600, so its mode gives no cause for refusal and the message must name
  // the link. A dangling link looks like a missing file to a check that follows links, and
  // creating the keys through it would write wherever it points.
  const struct {
    const char* name;
    bool target_exists;
  } cases[] = {{"link to a file", true}, {"dangling link", false}};
  for (const auto& c : cases) {
    const fs::path target = scratch / (std::string("target-") + (c.target_exists ? "file" : "none"));
    if (c.target_exists) write_file(target, "the user's own file\n", fs::perms(0600));
    fs::remove(folder / "push-keys");
    fs::create_symlink(target, folder / "push-keys");
    const auto keys = load_or_create_device_keys(folder);
    ASSERT_FALSE(keys) << c.name;
    EXPECT_NE(keys.error().message.find("is a link"), std::string::npos) << c.name << ": " << keys.error().message;
    // Renaming a new file over the link would spare the target but lose the link, so both are
    // checked.
    EXPECT_TRUE(fs::is_symlink(folder / "push-keys")) << c.name;
    EXPECT_EQ(fs::exists(target), c.target_exists) << c.name << ": nothing is written through the link";
    if (c.target_exists) {
      EXPECT_EQ(read_file(target), "the user's own file\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace velmor::alerts
