// The command dispatcher: every page call that passed the permission check arrives here,
// is matched against the command table, has its caller checked and its argument read as
// the command's row says, and is answered once, inline or from a task on the runtime.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "base/runtime.h"
#include "platform/app_views.h"
#include "shell/commands.h"

namespace velmor::bridge {

using platform::Reply;

// A call as its command's body receives it: the caller has passed the row's check and
// the row's argument has been read.
struct Invocation {
  const platform::PageCall& call;  // the calling window's label and page address
  std::variant<std::monostate, std::string, bool> argument;

  // The argument as its row types it.
  const std::string& string_argument() const { return std::get<std::string>(argument); }
  bool bool_argument() const { return std::get<bool>(argument); }
};

struct CommandBody {
  std::function<Reply(const Invocation&)> run;
  // The reply when the body fails unexpectedly: its subsystem's general message.
  std::string fault_message;
  // Instead of `run`, for a body that answers later from wherever its work ends (the
  // update check's network thread): it takes the responder out of the slot it is given
  // and must not keep the invocation. Should it throw before taking it, the call is
  // answered with the fault message.
  std::function<void(const Invocation&, platform::Responder&)> answer = nullptr;
};

class Dispatcher {
 public:
  // A dispatcher without bodies; velmor::page_command_dispatcher attaches them all. Task
  // commands run on `runtime`, which must outlive every call.
  explicit Dispatcher(rt::Runtime& runtime);

  // Gives the command in table row `row` its body; take the row from
  // shell::page_command_row("name"). A row without a body is not handled.
  Dispatcher& attach(std::size_t row, CommandBody body);

  // Main thread. Returns whether the call was handled. A name outside the table, or one
  // whose body this build does not have, is not handled and not answered; every handled
  // call is answered exactly once.
  bool dispatch(platform::PageCall& call) const;

 private:
  rt::Runtime* runtime_;
  std::array<CommandBody, shell::page_commands.size()> bodies_;
};

// The two window commands on the main window, for pages that draw their own title bar,
// and what they answer when the main window cannot do it.
inline constexpr const char* window_unavailable = "window unavailable";
Reply window_drag(platform::Windows& windows);
Reply window_zoom(platform::Windows& windows);

}  // namespace velmor::bridge
