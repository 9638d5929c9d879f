#include "platform/gtk/wkg.ipc.h"

namespace velmor::gtk {

std::optional<IpcMessage> accept_page_call(const CallEnvelope& call, const CommittedDocument& document,
                                           std::string& refusal) {
  if (!call.main_frame || !document.holds(call.document_address)) {
    refusal = bridge_protocol::refused_text;
    return std::nullopt;
  }
  platform::Json name = platform::Json::parse(call.command_json, nullptr, false);
  if (!name.is_string()) {
    refusal = "invalid page call: no command name";
    return std::nullopt;
  }
  IpcMessage message{name.get<std::string>(), platform::Json::parse(call.args_json, nullptr, false)};
  if (message.args.is_discarded()) {
    refusal = "invalid page call: the arguments are not JSON";
    return std::nullopt;
  }
  return message;
}

std::string event_dispatch_script(std::string_view event, const platform::Json& payload) {
  // JSON text is a JavaScript expression; ASCII-only output keeps U+2028/9 and any
  // invalid UTF-8 from ending up raw in the source.
  const auto literal = [](const platform::Json& v) {
    return v.dump(-1, ' ', true, platform::Json::error_handler_t::replace);
  };
  return "(function(api){if(api)api.__dispatch(" + literal(platform::Json(std::string(event))) + "," +
         literal(payload) + ");})(window.__VELMOR_IPC__);";
}

}  // namespace velmor::gtk
