// The host parser: domains (through domain to ASCII), IPv4 in all the number
// forms browsers accept, IPv6, and the opaque hosts of non-special schemes.
#include <cstdint>

#include "base/error.h"
#include "base/url_internal.h"

namespace velmor::url::detail {
namespace {

ParseError error(const char* message) { return ParseError{message}; }

constexpr int kEnd = -1;

// Value of one IPv4 part ("0x1F", "017", "31"), or -1 when it is not a
// number. Anything past 2^32 is as good as infinite: it fails either way.
int64_t parse_ipv4_number(std::string_view s) {
  if (s.empty()) return -1;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  constexpr int64_t kTooBig = int64_t{1} << 33;
  int64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex(c)) {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return -1;
    }
    if (digit >= radix) return -1;
    if (value < kTooBig) value = value * radix + digit;
  }
  return value < kTooBig ? value : kTooBig;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;  // "." is one empty label, then nothing
  }
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_ascii_hex(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  return false;
}

expected<uint32_t, ParseError> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    if (input.size() > 1) input.remove_suffix(1);
  }
  int64_t numbers[4];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return unexpected(error("invalid IPv4 address"));
    const int64_t n = parse_ipv4_number(part);
    if (n < 0) return unexpected(error("invalid IPv4 address"));
    numbers[count++] = n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return unexpected(error("invalid IPv4 address"));
  }
  const int64_t last = numbers[count - 1];
  if (last >= (int64_t{1} << (8 * (5 - count)))) return unexpected(error("invalid IPv4 address"));
  uint64_t ipv4 = static_cast<uint64_t>(last);
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += static_cast<uint64_t>(numbers[i]) << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

void serialize_ipv4(uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    const unsigned part = (address >> (8 * i)) & 0xFF;
    if (part >= 100) out.push_back(static_cast<char>('0' + part / 100));
    if (part >= 10) out.push_back(static_cast<char>('0' + part / 10 % 10));
    out.push_back(static_cast<char>('0' + part % 10));
    if (i) out.push_back('.');
  }
}

namespace {

// A reading position in an IPv6 address's text; kEnd past its end.
struct Ipv6Text {
  std::string_view input;
  size_t p = 0;
  int at(size_t ahead = 0) const {
    return p + ahead < input.size() ? static_cast<unsigned char>(input[p + ahead]) : kEnd;
  }
  bool digit() const { return at() != kEnd && is_ascii_digit(static_cast<unsigned char>(at())); }
};

// The dotted IPv4 address that ends an IPv6 address, read into the two pieces from
// `piece_index` on, which it moves past. Four decimal numbers up to 255, no leading zeros.
bool read_embedded_ipv4(Ipv6Text& text, uint16_t (&address)[8], int& piece_index) {
  if (piece_index > 6) return false;
  int numbers_seen = 0;
  while (text.at() != kEnd) {
    if (numbers_seen > 0) {
      if (text.at() != '.' || numbers_seen >= 4) return false;
      ++text.p;
    }
    if (!text.digit()) return false;
    int ipv4_piece = -1;
    for (; text.digit(); ++text.p) {
      const int number = text.at() - '0';
      if (ipv4_piece == 0) return false;
      ipv4_piece = ipv4_piece == -1 ? number : ipv4_piece * 10 + number;
      if (ipv4_piece > 255) return false;
    }
    address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  return numbers_seen == 4;
}

// Up to four hexadecimal digits; how many were read goes to `length`.
unsigned read_hex_piece(Ipv6Text& text, int& length) {
  unsigned value = 0;
  for (length = 0; length < 4 && text.at() != kEnd && is_ascii_hex(static_cast<unsigned char>(text.at())); ++length) {
    const auto c = static_cast<unsigned char>(text.at());
    value = value * 16 + (is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    ++text.p;
  }
  return value;
}

// The pieces read after "::" (from `compress` up to `piece_index`) move to the end of
// the address; the zeros they leave behind are what "::" stood for.
void expand_compressed(uint16_t (&address)[8], int compress, int piece_index) {
  int swaps = piece_index - compress;
  for (int last = 7; last != 0 && swaps > 0; --last, --swaps) std::swap(address[last], address[compress + swaps - 1]);
}

}  // namespace

expected<void, ParseError> parse_ipv6(std::string_view input, uint16_t (&address)[8]) {
  for (auto& piece : address) piece = 0;
  const auto fail = [] { return unexpected(error("invalid IPv6 address")); };
  Ipv6Text text{input};
  int piece_index = 0;
  int compress = -1;
  if (text.at() == ':') {
    if (text.at(1) != ':') return fail();
    text.p += 2;
    compress = ++piece_index;
  }
  while (text.at() != kEnd) {
    if (piece_index == 8) return fail();
    if (text.at() == ':') {
      if (compress != -1) return fail();
      ++text.p;
      compress = ++piece_index;
      continue;
    }
    int length = 0;
    const unsigned value = read_hex_piece(text, length);
    if (text.at() == '.') {
      if (length == 0) return fail();
      text.p -= length;  // the digits belong to the IPv4 address
      if (!read_embedded_ipv4(text, address, piece_index)) return fail();
      break;
    }
    if (text.at() == ':') {
      ++text.p;
      if (text.at() == kEnd) return fail();
    } else if (text.at() != kEnd) {
      return fail();
    }
    address[piece_index++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) expand_compressed(address, compress, piece_index);
  else if (piece_index != 8) return fail();
  return {};
}

void serialize_ipv6(const uint16_t (&address)[8], std::string& out) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out.append(i == 0 ? "::" : ":");
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      if (d || started || shift == 0) {
        out.push_back(kHexLower[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

expected<void, ParseError> parse_host(std::string_view input, bool not_special, std::string& out) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return unexpected(error("invalid IPv6 address"));
    uint16_t address[8];
    auto parsed = parse_ipv6(input.substr(1, input.size() - 2), address);
    if (!parsed) return parsed;
    out.push_back('[');
    serialize_ipv6(address, out);
    out.push_back(']');
    return {};
  }
  if (not_special) {
    // Opaque host: refused on a forbidden host code point; '%' passes.
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return unexpected(error("invalid host character"));
      }
    }
    percent_encode_append(out, input, kC0Control);
    return {};
  }
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  VELMOR_TRY_STATUS(domain_to_ascii_into(domain, false, out));
  if (ends_in_a_number(out)) {
    VELMOR_TRY(const uint32_t ipv4, parse_ipv4(out));
    out.clear();
    serialize_ipv4(ipv4, out);
  }
  return {};
}

}  // namespace velmor::url::detail
