// Standard base64 (RFC 4648 alphabet, padding required) as the update protocol writes
// its keys and signatures, with the protocol's own error texts. Decoding is strict: no
// white space, padding exactly as long as the last group needs, and no stray bits in
// the last symbol, so that one text has one meaning.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace velmor::updates {

// The decoded bytes, or one of the texts "Invalid symbol {byte}, offset {offset}.",
// "Invalid input length: {length}", "Invalid last symbol {byte}, offset {offset}." and
// "Invalid padding" (bytes in decimal, offsets from 0).
expected<std::string, std::string> decode_base64(std::string_view text);

std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

}  // namespace velmor::updates
