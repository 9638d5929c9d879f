// A call from a page to a native command, and its one reply.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bounded_json.h"
#include "base/expected.h"
#include "base/once_function.h"

namespace velmor::platform {

using Json = nlohmann::json;

// Success with a JSON value, or failure with a message string (the page's promise
// resolves with the value or rejects with the message).
struct Reply {
  bool ok = true;
  Json value;  // the success value, or the message as a JSON string

  static Reply success(Json value) { return Reply{true, std::move(value)}; }
  static Reply failure(std::string message) { return Reply{false, Json(std::move(message))}; }
  std::string message() const { return ok ? std::string() : value.get<std::string>(); }
};

// The one-shot reply channel of a page call. Move-only; replying consumes it, so a
// call cannot be answered twice. Any thread: the backend carries the reply to the page
// on the main thread.
class Responder {
 public:
  Responder() = default;
  explicit Responder(OnceFunction<void(Reply)> deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;

  explicit operator bool() const { return static_cast<bool>(deliver_); }
  void reply(Reply reply) && { std::move(deliver_)(std::move(reply)); }
  void succeed(Json value) && { std::move(*this).reply(Reply::success(std::move(value))); }
  void fail(std::string message) && { std::move(*this).reply(Reply::failure(std::move(message))); }

 private:
  OnceFunction<void(Reply)> deliver_;
};

// What the window shell hands to the command hook after its permission check.
struct PageCall {
  std::string command;
  Json args = Json::object();
  std::string window_label;                 // label of the calling web view's window
  std::optional<std::string> page_address;  // the calling document's address, when readable
  Responder responder;

  // The shell's argument reader. A missing key or a value of the wrong JSON type gives
  // the refusal text that the page receives; a body never sees a default.
  expected<std::string, std::string> string_arg(std::string_view key) const;
  expected<bool, std::string> bool_arg(std::string_view key) const;
  expected<std::uint64_t, std::string> unsigned_arg(std::string_view key) const;
};

// Refusal texts of the window shell.
std::string not_allowed_text(std::string_view command);  // "Command {name} not allowed by ACL"
std::string not_found_text(std::string_view command);    // "Command {name} not found"
inline constexpr const char* invalid_arguments_text = "invalid page call: the arguments are not JSON";
inline constexpr const char* nested_arguments_text = "invalid page call: the arguments are nested too deeply";
inline constexpr const char* oversized_arguments_text = "the page call is larger than 1 MiB";

// What a page may send with one call: its arguments' JSON text is at most this long and
// nests at most this deep.
inline constexpr std::size_t max_page_call_bytes = 1024 * 1024;
inline constexpr std::size_t max_page_call_depth = max_json_depth;

// The arguments of a page call, read from the page's JSON text within the limits above;
// the refusal text the page receives otherwise.
expected<Json, std::string> read_page_call_arguments(std::string_view args_json);

}  // namespace velmor::platform
