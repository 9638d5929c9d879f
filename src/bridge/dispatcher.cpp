#include "bridge/dispatcher.h"

#include <exception>
#include <memory>
#include <string_view>

#include "base/diagnostics.h"
#include "base/url.h"
#include "shell/config.h"
#include "shell/web_app.h"

namespace velmor::bridge {
namespace {

using shell::CallerCheck;
using shell::PageCommand;

bool caller_passes(CallerCheck check, const platform::PageCall& call) {
  switch (check) {
    case CallerCheck::none:
      return true;
    case CallerCheck::main_window:
      return call.window_label == shell::main_window_label;
    case CallerCheck::main_window_showing_web_app: {
      return call.window_label == shell::main_window_label && call.page_address &&
             shell::is_web_app_page(*call.page_address);
    }
  }
  return false;
}

// What a caller that fails its check is told; nothing else happens.
const char* caller_refusal(CallerCheck check) {
  return check == CallerCheck::main_window_showing_web_app ? "Alerts are unavailable. Try again."
                                                           : window_unavailable;
}

// Reads the row's argument with the window shell's argument reader, whose refusal
// texts the page receives as they are.
expected<decltype(Invocation::argument), std::string> read_argument(const PageCommand& row,
                                                                     const platform::PageCall& call) {
  if (!row.argument) return std::monostate{};
  switch (row.argument->type) {
    case shell::JsonType::string:
      if (auto value = call.string_arg(row.argument->key)) return std::move(*value);
      else return unexpected(std::move(value).error());
    case shell::JsonType::boolean:
      if (auto value = call.bool_arg(row.argument->key)) return *value;
      else return unexpected(std::move(value).error());
  }
  return unexpected(std::string("unknown argument type"));
}

// Reads the argument and runs the body, which answers the call once. A body that
// throws is answered with its fault message, so the page always gets its one reply and
// nothing escapes into the window shell.
void run_body(const PageCommand& row, const CommandBody& body, platform::PageCall& call) {
  auto argument = read_argument(row, call);
  if (!argument) {
    std::move(call.responder).fail(std::move(argument).error());
    return;
  }
  try {
    const Invocation invocation{call, std::move(*argument)};
    if (body.answer) {
      body.answer(invocation, call.responder);
    } else {
      std::move(call.responder).reply(body.run(invocation));
    }
    return;
  } catch (const std::exception& e) {
    diag(call.command + " failed: " + e.what());
  } catch (...) {
    diag(call.command + " failed");
  }
  if (call.responder) std::move(call.responder).fail(body.fault_message);
}

}  // namespace

Dispatcher::Dispatcher(rt::Runtime& runtime) : runtime_(&runtime) {}

Dispatcher& Dispatcher::attach(std::size_t row, CommandBody body) {
  bodies_.at(row) = std::move(body);
  return *this;
}

bool Dispatcher::dispatch(platform::PageCall& call) const {
  const PageCommand* row = shell::find_page_command(call.command);
  if (!row) return false;
  if (!caller_passes(row->caller, call)) {
    std::move(call.responder).fail(caller_refusal(row->caller));
    return true;
  }
  const CommandBody& body = bodies_[static_cast<std::size_t>(row - shell::page_commands.data())];
  if (!body.run && !body.answer) return false;  // the command is not in this build yet

  if (row->runs == shell::Runs::task) {
    // The task owns the call, responder included, and replies when the body ends.
    runtime_->spawn([row, body, call = std::move(call)]() mutable { run_body(*row, body, call); });
    return true;
  }
  run_body(*row, body, call);
  return true;
}

Reply window_drag(platform::Windows& windows) {
  platform::Window* window = windows.find_window(shell::main_window_label);
  if (!window || !window->start_drag()) return Reply::failure(window_unavailable);
  return Reply::success(nullptr);
}

Reply window_zoom(platform::Windows& windows) {
  platform::Window* window = windows.find_window(shell::main_window_label);
  if (!window) return Reply::failure(window_unavailable);
  auto resizable = window->is_resizable();
  if (!resizable) return Reply::failure(window_unavailable);
  if (!*resizable) return Reply::success(nullptr);
  // From the state last asked for: the window manager may not have applied it yet.
  auto maximized = window->maximized_as_requested();
  if (!maximized) return Reply::failure(window_unavailable);
  if (!window->set_maximized(!*maximized)) return Reply::failure(window_unavailable);
  return Reply::success(nullptr);
}

}  // namespace velmor::bridge
