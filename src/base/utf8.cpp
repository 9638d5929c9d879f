/*
 * Measures UTF-8 sequences from the lead byte's range and uses that to replace ill-formed input,
 * one maximal subpart at a time.
 */
#include "base/utf8.h"

namespace velmor {

size_t utf8_sequence_length(std::string_view s, size_t* bad_len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could start only overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Lower second bytes would be overlong here and after F0; higher ones give surrogates after ED
    // and pass U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad_len = 1;
    return 0;
  }
  // Only the byte after the lead has a narrowed range; the rest are 80..BF.
  for (size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) {
      *bad_len = i;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) {
      *bad_len = i;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence_length(in.substr(i), &bad);
    if (len > 0) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

}  // namespace velmor
