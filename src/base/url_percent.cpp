// Percent-encoding and -decoding, and the UTF-8 reading they need.
#include <array>

#include "base/url_internal.h"
#include "base/utf8.h"

namespace velmor::url::detail {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

inline void append_encoded_byte(std::string& out, unsigned char c) {
  const char buf[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(buf, 3);
}

// Setting bit 0x20 folds 'A'..'F' onto 'a'..'f'. Digits are handled first, and -1 marks anything
// else.
inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// '%' belongs to the component set alone, so with the other sets existing escapes pass through:
// "%20" stays "%20", while kComponent turns it into "%2520".
void percent_encode_append(std::string& out, std::string_view in, EncodeSet set) {
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    // Runs that need no encoding go in with one append.
    size_t run = i;
    while (run < n) {
      const auto c = static_cast<unsigned char>(in[run]);
      if (c >= 0x80 || (kEncodeSets[c] & set)) break;
      ++run;
    }
    if (run != i) {
      out.append(in.data() + i, run - i);
      i = run;
      if (i == n) break;
    }
    const auto c = static_cast<unsigned char>(in[i]);
    // The run stopped at this byte, so an ASCII one here is known to be in the set.
    if (c < 0x80) {
      append_encoded_byte(out, c);
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t len = utf8_sequence_length(in.substr(i), &bad);
    if (len == 0) {
      out.append("%EF%BF%BD");
      // `bad` is at least 1 here, so the loop moves on even through ill-formed input.
      i += bad;
    } else {
      for (size_t k = 0; k < len; ++k) append_encoded_byte(out, static_cast<unsigned char>(in[i + k]));
      i += len;
    }
  }
}

// A '%' without two hex digits after it is copied as it stands: "%4" and "%zz" come out unchanged.
// The result may hold any bytes, NUL and ill-formed UTF-8 included.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '%' && i + 2 < in.size()) {
      const int h = hex_value(static_cast<unsigned char>(in[i + 1]));
      const int l = hex_value(static_cast<unsigned char>(in[i + 2]));
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        // Skips the two digits; the loop's own ++i passes the '%'.
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace velmor::url::detail
