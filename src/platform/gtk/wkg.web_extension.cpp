// The web-process half of page calls, loaded by WebKit into every web process of the
// program (webkit_web_context_set_web_process_extensions_directory). It is the GTK
// transport of the portable page API only: the script itself comes from the program at
// initialisation (wkg.page_calls.cpp hands over platform::page_api::ipc_api_factory).
//
// Only the main frame's documents get window.__VELMOR_IPC__, and every call it sends
// carries what this process knows of its caller: whether the frame is the main frame,
// and the address and origin of the document that made the call, read from that
// document. The page never holds a token that the program trusts; the program compares
// that origin with the document it knows is committed (wkg.page_calls.cpp), so a
// document being left, one made in an old process after a cross-site swap, a
// javascript: or data: document, a sandboxed (opaque-origin) document and embedded
// frames never speak under the web app's address.
//
// This file is its own shared module and must not depend on the program's libraries.
#include <webkit/webkit-web-process-extension.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gtk/wkg.extension_protocol.h"

namespace {

namespace protocol = velmor::gtk::extension_protocol;

// The page-side API (platform/page_api.cpp), as the program handed it over when this
// process started: a function expression that receives the native sender. Evaluated
// once per top-level document; null when the program passed none, and then no document
// gets the API.
char* api_factory = nullptr;

// Per web page: which document of its main frame is current. Each new document's window
// object gets a sender bound to its generation; a sender of an earlier document (held on
// to by script that outlived it) is refused here already.
struct PageDocuments {
  uint64_t generation = 0;
};

constexpr const char* documents_key = "velmor-page-documents";

PageDocuments& documents_of(WebKitWebPage* page) {
  auto* docs = static_cast<PageDocuments*>(g_object_get_data(G_OBJECT(page), documents_key));
  if (!docs) {
    docs = new PageDocuments;
    g_object_set_data_full(G_OBJECT(page), documents_key, docs, [](gpointer p) { delete static_cast<PageDocuments*>(p); });
  }
  return *docs;
}

// The sender of one document: which page, which frame and which of its documents.
struct DocumentSender {
  GWeakRef page;
  GWeakRef frame;
  uint64_t generation;

  DocumentSender(WebKitWebPage* p, WebKitFrame* f, uint64_t g) : generation(g) {
    g_weak_ref_init(&page, p);
    g_weak_ref_init(&frame, f);
  }
  ~DocumentSender() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }
};

// The promise functions of one call in flight; exactly one of them is called, once.
struct PendingCall {
  JSCValue* resolve;
  JSCValue* reject;
  ~PendingCall() {
    g_object_unref(resolve);
    g_object_unref(reject);
  }
};

void call_with(JSCValue* function, JSCValue* argument) {
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void reject_with(JSCValue* reject, const char* message) {
  JSCValue* text = jsc_value_new_string(jsc_value_get_context(reject), message);
  call_with(reject, text);
  g_object_unref(text);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  PendingCall* call = static_cast<PendingCall*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::reply_format))) {
    // The view is gone, or the program let go of the call: the page must not see success.
    reject_with(call->reject, protocol::unanswered_text);
  } else {
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(params, "(b&s)", &ok, &text);
    if (!ok) {
      reject_with(call->reject, text);
    } else if (JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(call->resolve), text)) {
      call_with(call->resolve, value);
      g_object_unref(value);
    } else {
      reject_with(call->reject, protocol::unconvertible_text);
    }
  }
  if (reply) g_object_unref(reply);
  delete call;
}

// send(address, origin, nameJson, argsJson, resolve, reject), bound to one document; the
// address and origin are that document's own, read by the API's closure.
void send_call(const char* address, const char* origin, const char* name_json, const char* args_json,
               JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* sender = static_cast<DocumentSender*>(data);
  const std::string_view texts[] = {address ? address : "", origin ? origin : "", name_json ? name_json : "",
                                    args_json ? args_json : ""};
  size_t size = 0;
  for (auto text : texts) size += text.size();
  if (size > protocol::max_call_bytes) {
    // Refused here already, so that no oversized message crosses to the program at all.
    reject_with(reject, protocol::oversized_text);
    return;
  }
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&sender->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&sender->frame));
  if (page && frame && documents_of(page).generation == sender->generation) {
    GVariant* params = g_variant_new(protocol::call_format, webkit_frame_is_main_frame(frame), texts[0].data(),
                                     texts[1].data(), texts[2].data(), texts[3].data());
    WebKitUserMessage* message = webkit_user_message_new(protocol::call_message, params);
    auto* call = new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
  } else {
    reject_with(reject, protocol::refused_text);
  }
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // Embedded frames (payment and bank-link widgets among them) get no page API.
  if (!webkit_frame_is_main_frame(frame)) return;
  PageDocuments& docs = documents_of(page);
  ++docs.generation;

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* factory = jsc_context_evaluate(context, api_factory, -1);
  JSCValue* send = jsc_value_new_function(
      context, nullptr, G_CALLBACK(send_call), new DocumentSender(page, frame, docs.generation),
      [](gpointer p) { delete static_cast<DocumentSender*>(p); }, G_TYPE_NONE, 6, G_TYPE_STRING, G_TYPE_STRING,
      G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  if (factory && jsc_value_is_function(factory)) call_with(factory, send);
  g_object_unref(send);
  if (factory) g_object_unref(factory);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension*, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::initialization_format))) return;
  api_factory = g_variant_dup_string(data, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
