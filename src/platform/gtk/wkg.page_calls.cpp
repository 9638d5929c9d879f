#include "platform/gtk/wkg.page_calls.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/gtk/gtk.util.h"
#include "platform/gtk/wkg.ipc.h"
#include "platform/page_api.h"
#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

// The reply channel of one page call. WebKit's message object is a main-thread object, so
// the last reference is always dropped there, whichever thread the responder ends on.
struct PendingReply {
  WebKitUserMessage* message;
  bool answered = false;
  void send(bool ok, const std::string& text) {
    answered = true;
    webkit_user_message_send_reply(
        message, webkit_user_message_new(extension_protocol::reply_message,
                                         g_variant_new(extension_protocol::reply_format, ok, text.c_str())));
  }
  ~PendingReply() {
    // A responder dropped without a reply must not look like success to the page.
    if (!answered) send(false, extension_protocol::unanswered_text);
    g_object_unref(message);
  }
};

void delete_on_main(PendingReply* p) {
  if (platform::on_main_thread()) {
    delete p;
    return;
  }
  // If the loop is gone the process is ending: leaking beats touching WebKit here.
  (void)post_to_main([p] { delete p; });
}

void send_reply(PendingReply& pending, const platform::Reply& reply) {
  if (!reply.ok) {
    pending.send(false, reply.message());
    return;
  }
  pending.send(true, reply.value.dump(-1, ' ', false, platform::Json::error_handler_t::replace));
}

// A responder that sends its reply on the main thread, from whichever thread it ends on.
platform::Responder responder_for(std::shared_ptr<PendingReply> shared) {
  return platform::Responder([shared = std::move(shared)](platform::Reply r) mutable {
    if (platform::on_main_thread()) {
      send_reply(*shared, r);
      return;
    }
    (void)post_to_main([shared = std::move(shared), r = std::move(r)] { send_reply(*shared, r); });
  });
}

std::string string_child(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  gsize length = 0;
  const char* text = g_variant_get_string(child, &length);
  std::string out(text, length);
  g_variant_unref(child);
  return out;
}

// The call `message` carries if `document` accepts it; nullopt with `refusal` set
// otherwise, a malformed message included.
std::optional<IpcMessage> accepted_call(WebKitUserMessage* message, const CommittedDocument& document,
                                        std::string& refusal) {
  GVariant* params = webkit_user_message_get_parameters(message);
  refusal = extension_protocol::refused_text;
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(extension_protocol::call_format))) return std::nullopt;
  GVariant* main_frame = g_variant_get_child_value(params, 0);
  const CallEnvelope envelope{g_variant_get_boolean(main_frame) != FALSE, string_child(params, 1),
                              string_child(params, 2), string_child(params, 3), string_child(params, 4)};
  g_variant_unref(main_frame);
  return accept_page_call(envelope, document, refusal);
}

}  // namespace

bool load_web_extension(const std::string& directory) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(directory) / extension_protocol::extension_name, ec)) {
    return false;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_web_process_extensions_directory(context, directory.c_str());
  // The extension is only the transport: what it defines in each document is the
  // portable API's own script, handed to every web process as it starts.
  const std::string factory(platform::page_api::ipc_api_factory());
  webkit_web_context_set_web_process_extensions_initialization_user_data(context,
                                                                         g_variant_new_string(factory.c_str()));
  return true;
}

bool answer_page_call(WebKitUserMessage* message, const CommittedDocument& document, platform::BackendHost& host,
                      std::string_view label) {
  if (g_strcmp0(webkit_user_message_get_name(message), extension_protocol::call_message) != 0) return false;
  std::string refusal;
  std::optional<IpcMessage> call = accepted_call(message, document, refusal);
  auto* pending = new PendingReply{WEBKIT_USER_MESSAGE(g_object_ref(message))};
  std::shared_ptr<PendingReply> shared(pending, delete_on_main);
  if (!call) {
    // Embedded frames, documents being left and documents of an old process stop here.
    pending->send(false, refusal);
    return true;
  }
  // Attributed to the calling document's own address, which the check above tied to the
  // committed document's origin; it follows that document's same-document changes.
  host.page_call(label, std::move(call->document_address), std::move(call->command), std::move(call->args_json),
                 responder_for(std::move(shared)));
  return true;
}

}  // namespace velmor::gtk
