// The lines of the push simulator's device channel (gtk.push.h), read without GLib so
// that the fuzz targets take them in as they are.
//
// Each line is one JSON object: {"token": "<hex>"} or {"error": "<text>"} first, then
// {"alert": <payload>} for every alert sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/page_call.h"

namespace velmor::gtk {

// The longest line read: an alert's payload is a few KiB at most.
inline constexpr std::size_t max_push_line_bytes = 64 * 1024;

struct PushToken {
  std::vector<std::uint8_t> bytes;
};
struct PushRefusal {
  std::string text;
};
struct PushAlert {
  platform::Json payload;
};
using PushMessage = std::variant<std::monostate, PushToken, PushRefusal, PushAlert>;

// A line the channel does not know, one past the line limits (with a diagnostic line),
// or a token that is not hexadecimal, is nothing (std::monostate); a token of any length
// is taken as it is.
PushMessage parse_push_line(std::string_view line);

}  // namespace velmor::gtk
