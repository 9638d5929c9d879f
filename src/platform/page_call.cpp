#include "platform/page_call.h"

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

template <typename T>
expected<T, std::string> read_arg(const PageCall& call, std::string_view key, const char* expected_kind,
                                  bool (Json::*is_kind)() const noexcept) {
  const Json* value = nullptr;
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) value = &*it;
  }
  if (!value) {
    std::string text = prefix(key, call.command);
    text.append("command ").append(call.command).append(" missing required key ").append(key);
    return unexpected(std::move(text));
  }
  if (!((*value).*is_kind)()) {
    return unexpected(prefix(key, call.command) + "invalid type: " + describe(*value) + ", expected " + expected_kind);
  }
  return value->get<T>();
}

}  // namespace

expected<std::string, std::string> PageCall::string_arg(std::string_view key) const {
  return read_arg<std::string>(*this, key, "a string", &Json::is_string);
}

expected<bool, std::string> PageCall::bool_arg(std::string_view key) const {
  return read_arg<bool>(*this, key, "a boolean", &Json::is_boolean);
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace velmor::platform
