// The page side of page calls: the script that installs window.__VELMOR_IPC__ in
// top-level documents, and the message format it posts to the web view's handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/page_call.h"

namespace velmor::gtk {

// Name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* ipc_handler_name = "velmorIpc";

// A fresh secret for one web view: 32 random bytes, hex.
std::string make_ipc_secret();

// The installing script. `secret` is captured in its closure and carried by every
// message; WebKit exposes the message handler to embedded frames too, and they never
// learn the secret.
std::string ipc_script(std::string_view secret);

// The script that hands an application event to the page's listeners.
std::string event_dispatch_script(std::string_view event, const platform::Json& payload);

// One decoded message of the page-side API.
struct IpcMessage {
  std::string command;
  platform::Json args;
};

// Decodes the fields the script posts: `s` (the secret), `c` (the command) and `a`
// (the arguments as JSON text). nullopt with `refusal` set when the message is not one
// of this web view's top-level documents' or is malformed.
std::optional<IpcMessage> decode_ipc_message(std::string_view expected_secret, const std::optional<std::string>& secret,
                                             const std::optional<std::string>& command,
                                             const std::optional<std::string>& args_json, std::string& refusal);

// Text a page receives when its message was refused before reaching the application.
inline constexpr const char* ipc_refused_text = "page calls are only available to the top-level document";

// Text a page receives when the program let go of its call without answering it.
inline constexpr const char* ipc_unanswered_text = "the call ended without an answer";

}  // namespace velmor::gtk
