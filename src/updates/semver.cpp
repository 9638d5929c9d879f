/*
 * Reads semantic versions strictly, writes them back and puts them in order, build metadata
 * included. parse goes once through the text with a Reader: three numbers, an optional "-" part,
 * an optional "+" part, and anything left over is an error. Major, minor and patch must fit 64
 * bits, while identifiers stay strings and are compared as such, so a number among them may have
 * any length. Since parse refuses leading zeros wherever to_string could not restore them, a
 * parsed version is written back exactly as it was read.
 */
#include "updates/semver.h"

#include <algorithm>
#include <limits>

#include "base/error.h"

namespace velmor::updates::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// For error texts: a byte outside printable ASCII is written as its code, so a tab appears as
// "byte 0x09" and does not spoil the message.
std::string quoted(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  static constexpr char hex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 15];
}

// A cursor over the text, which it does not own: the text must outlive it. peek and skip do not
// test for the end, so at_end must be asked before them.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

  expected<std::uint64_t, std::string> number(const char* part) {
    if (at_end()) return unexpected(std::string("unexpected end of input while parsing ") + part);
    if (!is_digit(peek())) return unexpected("unexpected character " + quoted(peek()) + " while parsing " + part);
    const size_t start = pos_;
    std::uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      const std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
      // Tests before multiplying, since an unsigned overflow would wrap unnoticed. The maximum is
      // 18446744073709551615: after 1844674407370955161 a 5 still fits, but for a 6 the bound
      // drops to 1844674407370955160 and the number is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return unexpected(std::string("value of ") + part + " exceeds " +
                          std::to_string(std::numeric_limits<std::uint64_t>::max()));
      }
      value = value * 10 + digit;
      skip();
    }
    // A lone "0" passes; "01" does not.
    if (pos_ - start > 1 && text_[start] == '0') return unexpected(std::string("invalid leading zero in ") + part);
    return value;
  }

  // Dot-separated identifiers up to the end or `stop`.
  expected<std::vector<std::string>, std::string> identifiers(const char* part, bool numbers_without_leading_zero,
                                                              char stop) {
    std::vector<std::string> out;
    for (;;) {
      const size_t start = pos_;
      while (!at_end() && is_identifier_char(peek())) skip();
      std::string_view id = text_.substr(start, pos_ - start);
      if (id.empty()) {
        // stop affects only which error is given: in "1.2.3-+b" the "+" ends an empty identifier
        // and is not itself the fault. It is not needed to end the loop, because "+" is no
        // identifier character.
        if (at_end() || peek() == '.' || peek() == stop) {
          return unexpected(std::string("empty identifier segment in ") + part);
        }
        return unexpected("unexpected character " + quoted(peek()) + " in " + part);
      }
      // Only all-digit identifiers are held to this: "01" is refused in a pre-release, "0a" is
      // not, and build metadata may hold both.
      if (numbers_without_leading_zero && is_numeric(id) && id.size() > 1 && id[0] == '0') {
        return unexpected(std::string("invalid leading zero in ") + part);
      }
      out.emplace_back(id);
      if (at_end() || peek() != '.') return out;
      skip();
    }
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Numeric identifiers rank below alphanumeric ones; two numeric ones by value, which
// for digit strings without leading zeros is length first, then the digits.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // For a string of zeros find_first_not_of gives npos, which min turns into the size, so "0" and
  // "000" both become empty and compare equal.
  const auto a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const auto b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (a_digits.size() != b_digits.size()) return a_digits.size() <=> b_digits.size();
  return a_digits.compare(b_digits) <=> 0;
}

// Goes identifier by identifier, and when one list is the start of the other the longer ranks
// above: alpha < alpha.1 < alpha.beta. Numbers go by value, so rc.2 < rc.10, but "rc10" < "rc2",
// as those are compared as text.
std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A release ranks above its own pre-releases.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool a_num = is_numeric(a[i]), b_num = is_numeric(b[i]);
    std::strong_ordering order = a_num && b_num   ? compare_numbers(a[i], b[i])
                                 : a_num != b_num ? (a_num ? std::strong_ordering::less : std::strong_ordering::greater)
                                                  : a[i].compare(b[i]) <=> 0;
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // No metadata ranks below any; build identifiers may have leading zeros, and of two
  // equal numbers the one written with more of them ranks above.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool a_num = is_numeric(a[i]), b_num = is_numeric(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_num && b_num) {
      order = compare_numbers(a[i], b[i]);
      // Reached when the values are equal, so the longer string is the one with more zeros: 1 < 01
      // < 001.
      if (order == 0) order = a[i].size() <=> b[i].size();
    } else if (a_num != b_num) {
      order = a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

// Writes nothing for an empty list, not even the lead, so a plain version stays "6.0.4".
void join(std::string& out, char lead, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  out += lead;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += '.';
    out += ids[i];
  }
}

}  // namespace

std::string Version::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  join(out, '-', pre);
  join(out, '+', build);
  return out;
}

// Build metadata counts here, so 1.0.0 < 1.0.0+1, although precedence in Semantic Versioning
// ignores it. Code that needs that precedence cannot use this operator as it stands.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

expected<Version, std::string> parse(std::string_view text) {
  if (text.empty()) return unexpected(std::string("empty string, expected a semantic version"));
  Reader in(text);
  Version v;
  const char* parts[] = {"major version number", "minor version number", "patch version number"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    VELMOR_TRY(*fields[i], in.number(parts[i]));
    if (i < 2) {
      if (in.at_end()) return unexpected(std::string("unexpected end of input while parsing ") + parts[i + 1]);
      if (in.peek() != '.') {
        return unexpected("unexpected character " + quoted(in.peek()) + " after " + parts[i]);
      }
      in.skip();
    }
  }
  if (!in.at_end() && in.peek() == '-') {
    in.skip();
    VELMOR_TRY(v.pre, in.identifiers("pre-release identifier", true, '+'));
  }
  if (!in.at_end() && in.peek() == '+') {
    in.skip();
    VELMOR_TRY(v.build, in.identifiers("build metadata", false, '\0'));
  }
  // Names the last part that was read: "1.2.3+a+b" fails at the second "+" after "build metadata",
  // since a "+" cannot be in an identifier.
  if (!in.at_end()) {
    return unexpected("unexpected character " + quoted(in.peek()) + " after " +
                      (v.build.empty() ? v.pre.empty() ? "patch version number" : "pre-release identifier"
                                       : "build metadata"));
  }
  return v;
}

}  // namespace velmor::updates::semver
