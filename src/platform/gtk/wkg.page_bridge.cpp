// The web-process half of page calls, loaded by WebKit into every web process of the
// program (webkit_web_context_set_web_process_extensions_directory).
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

#include "platform/gtk/wkg.bridge_protocol.h"

namespace {

namespace protocol = velmor::gtk::bridge_protocol;

// The page-side API, evaluated once per document to a function that receives the native
// sender. Everything it uses is taken from the realm before any page script runs: a page
// can later replace globals and prototype methods, but not what this closure holds.
constexpr const char* api_factory = R"JS((function (send) {
  'use strict';
  var apply = Reflect.apply;
  var then = Promise.prototype.then;
  var PromiseCtor = Promise;
  var stringify = JSON.stringify;
  var keys = Object.keys;
  var create = Object.create;
  var define = Object.defineProperty;
  var freeze = Object.freeze;
  var ErrorCtor = Error;
  var StringCtor = String;
  var NumberCtor = Number;
  var report = typeof reportError === 'function' ? reportError : null;

  // The caller's identity is read from this document itself at the time of each call,
  // through the engine's own getters taken now: the frame's address moves to a
  // provisional load's target as soon as it starts, the document's does not, and only
  // the document knows that its origin is opaque (a sandboxed page).
  var getPrototypeOf = Object.getPrototypeOf;
  var describe = Object.getOwnPropertyDescriptor;
  function getter(object, name) {
    for (var o = object; o; o = getPrototypeOf(o)) {
      var d = describe(o, name);
      if (d) return d.get;
    }
    return undefined;
  }
  var win = window;
  var doc = document;
  var addressOf = getter(doc, 'URL');
  var originOf = getter(win, 'origin');
  function identity() {
    try {
      return [StringCtor(apply(addressOf, doc, [])), StringCtor(apply(originOf, win, []))];
    } catch (e) {
      return ['', 'null'];
    }
  }

  function text(e) {
    if (e instanceof ErrorCtor) return StringCtor(e.message);
    return typeof e === 'string' ? e : StringCtor(e);
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var name, body;
      try {
        name = stringify(StringCtor(cmd));
        body = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(text(e));
        return;
      }
      try {
        var caller = identity();
        send(caller[0], caller[1], name, body === undefined ? '{}' : body, resolve, reject);
      } catch (e) {
        reject(text(e));
      }
    });
  }

  var listeners = create(null);

  function listen(event, handler) {
    var name = StringCtor(event);
    return apply(then, invoke('event:listen', { event: name }), [function (id) {
      var ofEvent = listeners[name];
      if (!ofEvent) {
        ofEvent = create(null);
        listeners[name] = ofEvent;
      }
      ofEvent[id] = handler;
      var done = false;
      return function unlisten() {
        if (done) return PromiseCtor.resolve();
        done = true;
        delete ofEvent[id];
        return invoke('event:unlisten', { event: name, id: id });
      };
    }]);
  }

  function dispatch(event, payload) {
    var ofEvent = listeners[event];
    if (!ofEvent) return;
    var ids = keys(ofEvent);
    for (var i = 0; i < ids.length; i++) {
      var fn = ofEvent[ids[i]];
      if (typeof fn !== 'function') continue;
      try {
        fn({ event: event, id: NumberCtor(ids[i]), payload: payload });
      } catch (e) {
        if (report) report(e);
      }
    }
  }

  var api = {};
  define(api, 'invoke', { value: invoke, enumerable: true });
  define(api, 'listen', { value: listen, enumerable: true });
  define(api, '__dispatch', { value: dispatch, enumerable: false });
  freeze(api);
  define(win, '__VELMOR_IPC__', { value: api, configurable: false, writable: false });
}))JS";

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
  // Embedded frames (payment and bank-link widgets among them) get no bridge.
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

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
