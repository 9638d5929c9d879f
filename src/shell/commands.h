// The page commands: the one table that names them, says what each reads from the page,
// where it runs and who may call it. The dispatcher runs calls by it, the permission
// manifest and the capability are derived from it; the bodies are attached by the
// dispatcher, row by row.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmor::shell {

// The JSON type an argument must have; any other is refused by the argument reader.
enum class JsonType { string, boolean };

struct CommandArgument {
  std::string_view key;
  JsonType type;
};

// Where the body runs: on the main thread before the dispatcher returns (a body that
// waits for someone replies later, from the step that ends its wait), or as a task on
// the asynchronous runtime that replies when it ends, or hands the reply on to where
// its work ends. The dispatcher starts that task; a body never starts one of its own
// to leave the main thread, so this column is the one place that says where a command
// runs, and a call that shutdown drops before it runs is dropped in one place.
enum class Runs { inline_body, task };

// Who may call, beyond the permission check the window shell has already passed.
enum class CallerCheck {
  none,
  main_window,                  // the calling window is the main window
  main_window_showing_web_app,  // ... and its page is on the web-app origin, without user info
};

struct PageCommand {
  std::string_view name;  // compared exactly
  std::optional<CommandArgument> argument;
  Runs runs;
  CallerCheck caller;
};

inline constexpr std::array<PageCommand, 11> page_commands = {{
    {"velmor_login_item_get", std::nullopt, Runs::inline_body, CallerCheck::none},
    {"velmor_login_item_set", CommandArgument{"on", JsonType::boolean}, Runs::inline_body, CallerCheck::none},
    {"velmor_open_external", CommandArgument{"url", JsonType::string}, Runs::inline_body, CallerCheck::none},
    {"velmor_take_auth_callback", std::nullopt, Runs::inline_body, CallerCheck::none},
    {"velmor_update_check", std::nullopt, Runs::task, CallerCheck::none},
    {"velmor_update_install", std::nullopt, Runs::task, CallerCheck::none},
    {"velmor_window_drag", std::nullopt, Runs::inline_body, CallerCheck::main_window},
    {"velmor_window_zoom", std::nullopt, Runs::inline_body, CallerCheck::main_window},
    {"notification_listener_ready", std::nullopt, Runs::inline_body, CallerCheck::main_window_showing_web_app},
    {"push_disable", std::nullopt, Runs::inline_body, CallerCheck::none},
    {"push_enable", std::nullopt, Runs::inline_body, CallerCheck::none},
}};

// The row of `name`, or null for a name outside the table.
constexpr const PageCommand* find_page_command(std::string_view name) {
  for (const auto& command : page_commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The position of `name` in the table. Used where code is attached to a row at compile
// time: a name outside the table does not compile.
consteval std::size_t page_command_row(std::string_view name) {
  for (std::size_t i = 0; i < page_commands.size(); ++i) {
    if (page_commands[i].name == name) return i;
  }
  throw "not a page command";
}

}  // namespace velmor::shell
