/*
 * Refuses a text by its length first, then by a linear scan of its brackets, and only then hands
 * it to nlohmann's parser, so each step sees only what the cheaper one before it let through. The
 * scan keeps counters instead of recursing, so deep nesting costs it no stack.
 */
#include "base/bounded_json.h"

#include <string>

#include "base/diagnostics.h"

namespace velmor {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // An escape covers one character: in "a\"[" the backslash keeps the inner quote from ending
      // the string, so the bracket is not counted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        // A stray closer must not wrap the unsigned depth round to a huge value.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

expected<nlohmann::json, JsonRefusal> parse_bounded_json(std::string_view source, std::string_view text,
                                                         std::size_t max_bytes, std::size_t max_depth) {
  if (text.size() > max_bytes) {
    diag(std::string(source) + " refused: longer than " + std::to_string(max_bytes) + " bytes");
    return unexpected(JsonRefusal::too_large);
  }
  if (json_nesting_depth(text, max_depth) > max_depth) {
    diag(std::string(source) + " refused: nested deeper than " + std::to_string(max_depth) + " levels");
    return unexpected(JsonRefusal::too_deep);
  }
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return unexpected(JsonRefusal::malformed);
  return value;
}

}  // namespace velmor
