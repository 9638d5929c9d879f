// base64url without padding (RFC 4648 section 5), the form Web Push subscriptions give
// their keys in. Decoding is strict so that one text has one meaning: no padding, no
// white space, no length that leaves a lone symbol, no stray bits in the last symbol.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::alerts {

std::string encode_base64url(std::span<const std::uint8_t> bytes);

// The bytes, or nullopt when `text` is not strict unpadded base64url.
std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

}  // namespace velmor::alerts
