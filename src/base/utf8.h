// UTF-8 text from bytes of unknown origin (file names, OS strings, page input).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

// Length of the well-formed UTF-8 sequence at s[0] (s must not be empty), or 0 when s
// starts with an ill-formed one; then `*bad_len` is the length of its maximal subpart
// (the bytes that become one U+FFFD).
size_t utf8_sequence_length(std::string_view s, size_t* bad_len);

// `bytes` with every ill-formed sequence replaced by U+FFFD (one per maximal subpart,
// as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

}  // namespace velmor
