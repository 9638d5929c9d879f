// Release signatures: every mode crossed with every key and tampering, and every
// malformed key and signature text, each with the updater's error text.
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "test_signer.h"

namespace velmor::updates {
namespace {

using testing::Signer;

// The result is a view that owns nothing, so the string passed in has to outlive it.
std::span<const std::uint8_t> bytes(std::string_view s) { return testing::bytes_of(s); }

// The lines of a minisign file, to take apart and put together again.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text that ends in a line feed becomes a line; a remainder after the last one is dropped,
  // so "a\nb" gives just "a". The minisign texts taken apart here end in a line feed.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}
// The line end is written after the last line too, so joining what lines_of() returned restores a
// text that ended in a line feed. Passing "\r\n" gives the same file with Windows line ends.
std::string joined(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}
// Line `index` of `text` with its decoded bytes changed by `edit`.
std::string with_line_bytes(const std::string& text, size_t index, const std::function<void(std::string&)>& edit) {
  auto lines = lines_of(text);
  auto raw = decode_base64(lines[index]);
  EXPECT_TRUE(raw);
  // The edit works on the decoded bytes, and encoding them again keeps the line valid base64. The
  // change is therefore met by the checks on content or length and not by the decoder.
  edit(*raw);
  lines[index] = encode_base64(*raw);
  return joined(lines);
}
std::string with_line(const std::string& text, size_t index, const std::string& line) {
  auto lines = lines_of(text);
  lines[index] = line;
  return joined(lines);
}

const std::string archive = "the archive's bytes \x01\x02\x03";

// Each row changes one thing about a valid set of archive, signature and key, and the whole table
// runs once per signing mode. Only a key with another id gets the "different key" text; the other
// tampering ends in "The signature verification failed".
TEST(Signature, BothModesAcrossKeysAndTampering) {
  Signer signer, other;
  for (const bool legacy : {false, true}) {
    const std::string file = signer.signature_file(archive, legacy);
    std::string changed = archive;
    // Flips the lowest bit of the fourth byte, a space (0x20) that becomes "!" (0x21). The length
    // stays the same, so only the content can give the change away.
    changed[3] ^= 1;
    // The right key id with another key's bytes: the Ed25519 check itself must refuse.
    const std::string impostor_key = encode_base64(with_line_bytes(
        release::public_key_file(signer.key.public_key()), 1,
        [&](std::string& raw) { raw.replace(10, 32, std::string(other.key.key.begin() + 32, other.key.key.end())); }));
    struct Case {
      const char* name;
      std::string data, signature, key;
      // Empty when the signature must verify. The swapped mode row writes the letter of the other
      // supported mode, so the refusal comes from the check itself and not from an unknown
      // algorithm. The emptied comment keeps its "trusted comment: " prefix to get past the
      // parser, and then fails because the global signature covers the comment.
      std::optional<std::string> error;
    } cases[] = {
        {"right key", archive, encode_base64(file), signer.public_key(), std::nullopt},
        {"another key", archive, encode_base64(file), other.public_key(),
         "The signature was created with a different key than the one provided"},
        {"another key with the same id", archive, encode_base64(file), impostor_key,
         "The signature verification failed"},
        {"one byte changed", changed, encode_base64(file), signer.public_key(), "The signature verification failed"},
        {"one byte more", archive + "x", encode_base64(file), signer.public_key(), "The signature verification failed"},
        {"trusted comment altered", archive, encode_base64(with_line(file, 2, "trusted comment: timestamp:2\tfile:x")),
         signer.public_key(), "The signature verification failed"},
        {"trusted comment emptied", archive, encode_base64(with_line(file, 2, "trusted comment: ")),
         signer.public_key(), "The signature verification failed"},
        {"signature bytes flipped", archive,
         encode_base64(with_line_bytes(file, 1, [](std::string& raw) { raw[20] ^= 1; })), signer.public_key(),
         "The signature verification failed"},
        {"mode bytes swapped", archive,
         encode_base64(with_line_bytes(file, 1, [&](std::string& raw) { raw[1] = legacy ? 'D' : 'd'; })),
         signer.public_key(), "The signature verification failed"},
        {"global signature flipped", archive,
         encode_base64(with_line_bytes(file, 3, [](std::string& raw) { raw[5] ^= 1; })), signer.public_key(),
         "The signature verification failed"},
        {"CRLF line ends", archive, encode_base64(joined(lines_of(file), "\r\n")), signer.public_key(), std::nullopt},
        {"no final line end", archive, encode_base64(file.substr(0, file.size() - 1)), signer.public_key(),
         std::nullopt},
    };
    for (const auto& c : cases) {
      auto verified = verify_update_signature(bytes(c.data), c.signature, c.key);
      // The prefix tells which mode failed: "Ed" for the legacy one, "ED" for the other.
      const std::string name = std::string(legacy ? "Ed: " : "ED: ") + c.name;
      if (!c.error) {
        EXPECT_TRUE(verified) << name << ": " << verified.error().message;
      } else {
        ASSERT_FALSE(verified) << name;
        EXPECT_EQ(verified.error().message, *c.error) << name;
      }
    }
  }
}

// Someone with the wrong key should learn exactly that, and not that the archive is damaged. The
// signature here is wrong in both ways at once, so the error that comes back shows which check ran
// first.
TEST(Signature, TheKeyIdIsComparedBeforeAnySignatureCheck) {
  Signer signer, other;
  // Signature bytes that would never verify, under another key's id.
  const std::string file = with_line_bytes(signer.signature_file(archive, false), 1, [&](std::string& raw) {
    // The decoded line is two algorithm bytes, eight bytes of key id and 64 bytes of signature.
    // This replaces bytes 2 to 9 and leaves the algorithm in place, so the line still parses.
    raw.replace(2, 8, std::string(other.key.key_id.begin(), other.key.key_id.end()));
    // Fills bytes 10 to 73, the signature itself, keeping the line at 74 bytes.
    raw.replace(10, 64, std::string(64, 'x'));
  });
  auto verified = verify_update_signature(bytes(archive), encode_base64(file), signer.public_key());
  ASSERT_FALSE(verified);
  // If the signature were checked first, the result would be a failed verification and not this
  // kind.
  EXPECT_EQ(verified.error().kind, UpdaterErrorKind::different_key);
}

// Two layers are taken apart: the base64 around the whole file and the lines inside it. Faults in
// the outer base64 name the symbol, offset or length, while a bad line within gets the general
// encoding text.
TEST(Signature, EveryMalformedKeyOrSignatureHasItsText) {
  Signer signer;
  const std::string key_file = release::public_key_file(signer.key.public_key());
  const std::string sig_file = signer.signature_file(archive, false);
  const std::string key = encode_base64(key_file);
  const std::string sig = encode_base64(sig_file);
  const std::string encoding = "Invalid encoding in minisign data";
  const std::string algorithm = "This signature algorithm is not supported by this implementation";
  auto sig_lines = lines_of(sig_file);
  // Drops the global signature, which leaves the three-line file used by one of the rows.
  sig_lines.pop_back();
  // Makes an edit that cuts the decoded bytes or pads them with "x". The right sizes are 42 for a
  // key (2 + 8 + 32), 74 for a signature (2 + 8 + 64) and 64 for the global signature, so the rows
  // miss them by a single byte.
  auto resized = [](size_t size) { return [size](std::string& raw) { raw.resize(size, 'x'); }; };
  // The offsets count from zero and the symbols are byte values: "!" is 33 and replaces the
  // character at offset 10. In "Zh==" the two characters carry 12 bits for one byte, and the four
  // left over must be zero. "h" stands for 33, binary 100001, so its last four bits are 0001, and
  // the error names its byte value 104 at offset 1.
  struct Case {
    const char* name;
    std::string signature, key;
    std::string error;
  } cases[] = {
      // The texts themselves.
      {"key not base64", sig, key.substr(0, 10) + "!" + key.substr(11), "Invalid symbol 33, offset 10."},
      {"key without padding", sig, key.substr(0, key.find('=')), "Invalid padding"},
      {"signature not base64", "@" + sig, key, "Invalid symbol 64, offset 0."},
      {"signature of a wrong length", sig.substr(0, 5), key, "Invalid input length: 5"},
      {"signature with stray bits", "Zh==", key, "Invalid last symbol 104, offset 1."},
      {"key not UTF-8", sig, encode_base64("untrusted comment: \xff\n" + lines_of(key_file)[1] + "\n"), encoding},
      {"signature not UTF-8", encode_base64("\xff\xfe"), key,
       "the signature \"" + encode_base64("\xff\xfe") +
           "\" cannot be decoded as base64 text: it must be the contents of the signature file, as a string"},
      // The key file.
      {"key of one line", sig, encode_base64(lines_of(key_file)[1] + "\n"), encoding},
      {"key line not base64", sig, encode_base64(with_line(key_file, 1, "RWQ*")), encoding},
      {"key too short", sig, encode_base64(with_line_bytes(key_file, 1, resized(41))), encoding},
      {"key too long", sig, encode_base64(with_line_bytes(key_file, 1, resized(43))), encoding},
      {"key algorithm", sig, encode_base64(with_line_bytes(key_file, 1, [](std::string& r) { r[0] = 'X'; })),
       algorithm},
      {"key algorithm Ex", sig, encode_base64(with_line_bytes(key_file, 1, [](std::string& r) { r[1] = 'x'; })),
       algorithm},
      // The signature file.
      {"signature of three lines", encode_base64(joined(sig_lines)), key, encoding},
      {"empty signature", encode_base64(""), key, encoding},
      {"signature line not base64", encode_base64(with_line(sig_file, 1, "RUS*")), key, encoding},
      {"signature too short", encode_base64(with_line_bytes(sig_file, 1, resized(73))), key, encoding},
      {"signature too long", encode_base64(with_line_bytes(sig_file, 1, resized(75))), key, encoding},
      {"signature algorithm", encode_base64(with_line_bytes(sig_file, 1, [](std::string& r) { r[1] = 'S'; })), key,
       algorithm},
      {"no trusted comment prefix", encode_base64(with_line(sig_file, 2, "trusted comment:timestamp:1")), key,
       encoding},
      {"global signature not base64", encode_base64(with_line(sig_file, 3, "abc")), key, encoding},
      {"global signature too short", encode_base64(with_line_bytes(sig_file, 3, resized(63))), key, encoding},
  };
  for (const auto& c : cases) {
    // The archive is the one that was signed, and each row damages either the key or the
    // signature, so the text that comes back belongs to that one fault.
    auto verified = verify_update_signature(bytes(archive), c.signature, c.key);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace velmor::updates
