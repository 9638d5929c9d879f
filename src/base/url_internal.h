// Pieces shared by the url*.cpp files; not for use outside them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/url.h"

namespace velmor::url::detail {

// Percent-encode sets, one bit each. Every ASCII character carries the bits of
// the sets it belongs to; everything above U+007E is in all of them.
enum EncodeSet : uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
};

constexpr std::array<uint8_t, 128> make_encode_sets() {
  std::array<uint8_t, 128> t{};
  auto add = [&t](std::string_view chars, uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  // The sets nest: C0 control < query < special-query, query < path <
  // userinfo < component; the fragment set is C0 control plus its own few.
  constexpr uint8_t all = kC0Control | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo | kComponent;
  for (int c = 0; c < 0x20; ++c) t[c] |= all;
  t[0x7F] |= all;
  add(" \"<>", kFragment | kQuery | kSpecialQuery | kPath | kUserinfo | kComponent);
  add("`", kFragment | kPath | kUserinfo | kComponent);
  add("#", kQuery | kSpecialQuery | kPath | kUserinfo | kComponent);
  add("'", kSpecialQuery);
  add("?^{}", kPath | kUserinfo | kComponent);
  add("/:;=@[\\]|", kUserinfo | kComponent);
  add("$%&+,", kComponent);
  return t;
}

inline constexpr std::array<uint8_t, 128> kEncodeSets = make_encode_sets();


inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return c >= 0x80 || (kEncodeSets[c] & set) != 0;
}

// Appends `in` to `out`, percent-encoding the bytes of `set`; ill-formed UTF-8
// becomes an encoded U+FFFD.
void percent_encode_append(std::string& out, std::string_view in, EncodeSet set);

// Whether percent_encode_append would change anything.
inline bool needs_encoding(std::string_view in, EncodeSet set) {
  for (unsigned char c : in) {
    if (in_encode_set(c, set)) return true;
  }
  return false;
}

std::string percent_decode(std::string_view in);

inline bool is_ascii_alpha(unsigned char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }
inline bool is_ascii_digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || static_cast<unsigned>((c | 0x20) - 'a') < 6u;
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr uint8_t kForbiddenHost = 1;
constexpr uint8_t kForbiddenDomain = 2;

constexpr std::array<uint8_t, 256> make_host_table() {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) t[c] |= kForbiddenHost | kForbiddenDomain;
  for (int c = 0; c < 0x20; ++c) t[c] |= kForbiddenDomain;
  t['%'] |= kForbiddenDomain;
  t[0x7F] |= kForbiddenDomain;
  return t;
}

inline constexpr std::array<uint8_t, 256> kHostTable = make_host_table();

inline bool is_forbidden_host_code_point(unsigned char c) { return kHostTable[c] & kForbiddenHost; }
inline bool is_forbidden_domain_code_point(unsigned char c) { return kHostTable[c] & kForbiddenDomain; }

// Domain to ASCII, writing the result into `out`.
expected<void, ParseError> domain_to_ascii_into(std::string_view domain, bool be_strict, std::string& out);

// The host parser. `out` receives the serialized host.
expected<void, ParseError> parse_host(std::string_view input, bool not_special, std::string& out);

// IPv4/IPv6 pieces, exposed for the tests of their edge cases.
expected<uint32_t, ParseError> parse_ipv4(std::string_view input);
void serialize_ipv4(uint32_t address, std::string& out);
expected<void, ParseError> parse_ipv6(std::string_view input, uint16_t (&address)[8]);
void serialize_ipv6(const uint16_t (&address)[8], std::string& out);
bool ends_in_a_number(std::string_view domain);

}  // namespace velmor::url::detail
