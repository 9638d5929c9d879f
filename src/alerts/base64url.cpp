/*
 * Converts bytes to unpadded base64url text and back. Both directions use the same symbol order,
 * the encoder through a table and the decoder through character ranges, so a change to one must be
 * made in the other. The decoder gives up on the whole text at the first character outside that
 * set.
 */
#include "alerts/base64url.h"

namespace velmor::alerts {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Rounded up, this is the exact length without padding: 65 bytes give (260 + 2) / 3 = 87
  // symbols.
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += alphabet[(group >> 6) & 63];
    text += alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += alphabet[(group >> 6) & 63];
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
  // A lone symbol in the last group carries 6 bits, not a whole byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int value = symbol_value(c);
    if (value < 0) return std::nullopt;
    // At most 6 unread bits are carried into this step, so only the low 12 bits ever matter and
    // older ones may fall off the top of the 32-bit value.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<std::uint8_t>((bits >> held) & 0xff));
    }
  }
  // Bits left over below the last whole byte must be zero.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return bytes;
}

}  // namespace velmor::alerts
