/*
 * Reads a page's arguments from JSON text and words the refusals that the page receives. The text
 * is parsed as a whole under the size and depth limits, and single keys are then read from the
 * parsed value through one shared template, which checks first that the key is there and then that
 * its JSON kind fits. Refusals travel as plain strings on the error side of `expected`, and no
 * state is kept between calls.
 */
#include "platform/page_call.h"

#include <cstdint>

namespace velmor::platform {
namespace {

std::string prefix(std::string_view key, std::string_view command) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ");
  return s;
}

// How a JSON value is described in a type error: its kind and, for scalars, the value,
// the way JSON deserialisers usually phrase it.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

bool is_string(const Json& v) { return v.is_string(); }
bool is_boolean(const Json& v) { return v.is_boolean(); }
// Whichever way the JSON reader stored it: a page's 3 may come as signed or unsigned.
bool is_whole_non_negative(const Json& v) {
  // The sign is tested before read_arg converts to uint64_t, where -1 would come out as
  // 18446744073709551615. A float such as 3.0 is refused although it is whole.
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// `is_kind` must admit only values that get<T>() can convert, because get throws on a mismatch and
// nothing here catches it.
template <typename T>
expected<T, std::string> read_arg(const PageCall& call, std::string_view key, const char* expected_kind,
                                  bool (*is_kind)(const Json&)) {
  const Json* value = nullptr;
  // Arguments that are not an object, such as an array, end in the same refusal as an object
  // without the key.
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) value = &*it;
  }
  if (!value) {
    std::string text = prefix(key, call.command);
    text.append("command ").append(call.command).append(" missing required key ").append(key);
    return unexpected(std::move(text));
  }
  // A key that is present with null counts as given, so it is refused here as "invalid type: null,
  // expected a string" and not as missing.
  if (!is_kind(*value)) {
    return unexpected(prefix(key, call.command) + "invalid type: " + describe(*value) + ", expected " + expected_kind);
  }
  return value->get<T>();
}

}  // namespace

expected<std::string, std::string> PageCall::string_arg(std::string_view key) const {
  return read_arg<std::string>(*this, key, "a string", is_string);
}

expected<bool, std::string> PageCall::bool_arg(std::string_view key) const {
  return read_arg<bool>(*this, key, "a boolean", is_boolean);
}

expected<std::uint64_t, std::string> PageCall::unsigned_arg(std::string_view key) const {
  return read_arg<std::uint64_t>(*this, key, "a non-negative integer", is_whole_non_negative);
}

expected<Json, std::string> read_page_call_arguments(std::string_view args_json) {
  auto args = parse_bounded_json("page call arguments", args_json, max_page_call_bytes, max_page_call_depth);
  if (args) return std::move(*args);
  switch (args.error()) {
    case JsonRefusal::too_large: return unexpected(std::string(oversized_arguments_text));
    case JsonRefusal::too_deep: return unexpected(std::string(nested_arguments_text));
    // Leaves the switch for the return below it, which words the malformed case.
    case JsonRefusal::malformed: break;
  }
  return unexpected(std::string(invalid_arguments_text));
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace velmor::platform
