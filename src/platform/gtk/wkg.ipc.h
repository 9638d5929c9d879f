// The program's half of page calls: what it accepts of a call the web-process extension
// sends (wkg.web_extension.cpp). No WebKit here, so the rules are testable without a
// display.
#pragma once

#include <optional>
#include <string>

#include "platform/gtk/wkg.extension_protocol.h"
#include "platform/gtk/wkg.document.h"
#include "platform/page_call.h"

namespace velmor::gtk {

// One call as the web process sent it: what that process knows of the caller, and the
// call itself as JSON texts.
struct CallEnvelope {
  bool main_frame = false;
  std::string document_address;
  std::string document_origin;
  std::string command_json;
  std::string args_json;
};

// One accepted call. The arguments stay text: the program parses them only once the
// permission check has let the call through.
struct IpcMessage {
  std::string document_address;  // the calling document's, what the call is attributed to
  std::string command;
  std::string args_json;
};

// Accepts `call` only from the main frame's committed document; nullopt with `refusal`
// set otherwise, when the message is over the size limit (checked before anything of it
// is parsed) or when the command name is malformed.
std::optional<IpcMessage> accept_page_call(const CallEnvelope& call, const CommittedDocument& document,
                                           std::string& refusal);

}  // namespace velmor::gtk
