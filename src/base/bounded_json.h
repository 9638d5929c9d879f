// JSON that others wrote (a page's call, a line from the push service): read only when
// it is small enough and nests shallowly enough. nlohmann copies (and its parser's
// callers walk) arrays and objects recursively, so a value nested a hundred thousand
// levels deep would run the stack out the first time anything copied it; such a text is
// refused before any of it is built.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

#include "base/expected.h"

namespace velmor {

// How deep the program's own values ever nest is a handful of levels; this leaves ample
// room for what others send and none for a stack to run out.
inline constexpr std::size_t max_json_depth = 64;

enum class JsonRefusal {
  too_large,  // longer than the reader's limit
  too_deep,   // arrays and objects nested deeper than the reader's limit
  malformed,  // not one JSON text
};

// Parses `text` when it is at most `max_bytes` long and nests arrays and objects at most
// `max_depth` levels (a scalar is at level 0, `[]` at level 1). Past either limit
// nothing is parsed and one diagnostic line names `source`; a malformed text is refused
// without a line, as its reader decides what to say. Any thread.
expected<nlohmann::json, JsonRefusal> parse_bounded_json(std::string_view source, std::string_view text,
                                                         std::size_t max_bytes,
                                                         std::size_t max_depth = max_json_depth);

// How deeply `text` nests arrays and objects, counting the brackets outside strings and
// stopping as soon as `limit` is passed (then the result is limit + 1). Malformed text is
// counted all the same; only the parser tells whether it is JSON.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

}  // namespace velmor
