/*
 * Converts between bytes and base64 text through one alphabet string: encoding indexes it
 * directly, while decoding uses a reverse table built from it at compile time, so the two
 * directions cannot disagree. Decoding checks the whole text before it produces a byte, which
 * leaves its output loop without an error path.
 */
#include "updates/base64.h"

#include <array>

namespace velmor::updates {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t not_a_symbol = 0xFF;

// One slot for each possible byte, so a lookup needs no range check; 0xFF cannot collide with a
// real value, as those end at 63.
constexpr std::array<std::uint8_t, 256> symbol_values() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = not_a_symbol;
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = i;
  return values;
}
constexpr auto values = symbol_values();

std::string symbol_error(const char* what, unsigned char byte, size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

expected<std::string, std::string> decode_base64(std::string_view text) {
  // The padding is the run of '=' at the very end; an '=' anywhere else is a symbol
  // out of place.
  size_t data_end = text.size();
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;
  for (size_t i = 0; i < data_end; ++i) {
    // Where char is signed, a byte from 0x80 up would otherwise become a negative index.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (values[byte] == not_a_symbol) return unexpected(symbol_error("Invalid symbol", byte, i));
  }
  // A lone leftover symbol carries 6 bits, too few for a byte. The outer % 4 below makes a tail of
  // 0 need no padding.
  const size_t tail = data_end % 4;
  if (tail == 1) return unexpected("Invalid input length: " + std::to_string(text.size()));
  const size_t padding = text.size() - data_end;
  if (padding != (4 - tail) % 4) return unexpected(std::string("Invalid padding"));
  // The bits of the last symbol that fall beyond the last whole byte must be zero.
  if (tail > 0) {
    const auto last = static_cast<unsigned char>(text[data_end - 1]);
    // Two symbols hold 12 bits, 4 of them spare; three hold 18, 2 spare. "TQ==" passes (Q is 16),
    // "TR==" fails (17 & 0x0F is 1).
    const std::uint8_t stray_bits = tail == 2 ? 0x0F : 0x03;
    if (values[last] & stray_bits) return unexpected(symbol_error("Invalid last symbol", last, data_end - 1));
  }

  std::string out;
  out.reserve(data_end / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (size_t i = 0; i < data_end; ++i) {
    // Bits already written stay in group until they shift out at the top; the 0xFF mask below
    // hides them.
    group = (group << 6) | values[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(group >> shift) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero, so the decoder's check on the last symbol holds: "M" gives
    // "TQ==".
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace velmor::updates
