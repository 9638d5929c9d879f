/*
 * Turns one call envelope into an accepted message or a refusal text. Size is checked first, then
 * the calling document, then the command name, and the first check that fails ends the call with
 * its own text.
 */
#include "platform/gtk/wkg.ipc.h"

#include "base/bounded_json.h"

namespace velmor::gtk {

// Both halves refuse a call past the window shell's own limit before any of it is read.
static_assert(extension_protocol::max_call_bytes == platform::max_page_call_bytes);

std::optional<IpcMessage> accept_page_call(const CallEnvelope& call, const CommittedDocument& document,
                                           std::string& refusal) {
  const size_t size =
      call.document_address.size() + call.document_origin.size() + call.command_json.size() + call.args_json.size();
  // A total of exactly 1048576 bytes still passes; one byte more is refused.
  if (size > extension_protocol::max_call_bytes) {
    refusal = extension_protocol::oversized_text;
    return std::nullopt;
  }
  if (!call.main_frame || !document.accepts(call.document_origin, call.document_address)) {
    refusal = extension_protocol::refused_text;
    return std::nullopt;
  }
  auto name = parse_bounded_json("page call name", call.command_json, platform::max_page_call_bytes);
  if (!name || !name->is_string()) {
    refusal = "invalid page call: no command name";
    return std::nullopt;
  }
  // The arguments were only measured, so they may still be malformed JSON here.
  return IpcMessage{call.document_address, name->get<std::string>(), call.args_json};
}

}  // namespace velmor::gtk
