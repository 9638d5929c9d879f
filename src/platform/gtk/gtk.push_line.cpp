/*
 * Decodes one line of the device channel into a PushMessage. The line is parsed as size-limited
 * JSON, then the keys "token", "error" and "alert" are tried in that order, and whatever cannot be
 * used becomes std::monostate, which the channel passes over.
 */
#include "platform/gtk/gtk.push_line.h"

#include <optional>
#include <string>

#include "base/bounded_json.h"

namespace velmor::gtk {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<std::uint8_t>> from_hex(const std::string& hex) {
  // Two digits make a byte: "0aF3" gives 0x0a, 0xf3. Empty text gives no bytes, not a failure.
  if (hex.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace

PushMessage parse_push_line(std::string_view line) {
  auto parsed = parse_bounded_json("push channel line", line, max_push_line_bytes);
  if (!parsed || !parsed->is_object()) return std::monostate{};
  platform::Json& message = *parsed;
  // A "token" that is not text falls through to the other keys, while text that is not hexadecimal
  // ends the search.
  if (auto token = message.find("token"); token != message.end() && token->is_string()) {
    if (auto bytes = from_hex(token->get<std::string>())) return PushToken{std::move(*bytes)};
    return std::monostate{};
  }
  if (auto error = message.find("error"); error != message.end() && error->is_string()) {
    return PushRefusal{error->get<std::string>()};
  }
  if (auto alert = message.find("alert"); alert != message.end() && alert->is_object()) {
    return PushAlert{std::move(*alert)};
  }
  return std::monostate{};
}

}  // namespace velmor::gtk
