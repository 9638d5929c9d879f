#include "platform/gtk/wkg.webview.h"

#include <libsoup/soup.h>

#include <atomic>
#include <filesystem>

#include "base/diagnostics.h"
#include "platform/gtk/wkg.download.h"
#include "platform/gtk/wkg.ipc.h"
#include "platform/gtk/wkg.session.h"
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
        message, webkit_user_message_new(bridge_protocol::reply_message,
                                         g_variant_new(bridge_protocol::reply_format, ok, text.c_str())));
  }
  ~PendingReply() {
    // A responder dropped without a reply must not look like success to the page.
    if (!answered) send(false, bridge_protocol::unanswered_text);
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

std::string string_child(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  gsize length = 0;
  const char* text = g_variant_get_string(child, &length);
  std::string out(text, length);
  g_variant_unref(child);
  return out;
}

// Whether a response asks to be saved rather than shown. WebKit shows anything whose
// type it supports; responses of registered schemes carry no header table, but the
// file name WebKit took from their Content-Disposition.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return webkit_uri_response_get_suggested_filename(response) != nullptr;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

// --- the local origin ---------------------------------------------------------------

std::atomic<platform::BackendHost*> g_scheme_host{nullptr};

void finish_with(WebKitURISchemeRequest* request, const platform::LocalResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> r(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(r.get(), static_cast<guint>(response.status), nullptr);
  if (!response.mime_type.empty()) webkit_uri_scheme_response_set_content_type(r.get(), response.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!response.mime_type.empty()) soup_message_headers_replace(headers, "Content-Type", response.mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(r.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r.get());
}

void on_local_request(WebKitURISchemeRequest* request, gpointer) {
  platform::LocalResponse response{404, "text/plain;charset=utf-8", "not found", {}};
  platform::BackendHost* host = g_scheme_host.load();
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (host && uri) {
    const char* h = g_uri_get_host(uri);
    if (h && platform::Backend::local_host == h) {
      const char* path = g_uri_get_path(uri);
      GCharPtr decoded(g_uri_unescape_string(path && *path ? path : "/", "/"));
      if (decoded) response = host->serve_local(decoded.str());
    }
  }
  if (uri) g_uri_unref(uri);
  finish_with(request, response);
}

}  // namespace

bool load_page_bridge(const std::string& directory) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(directory) / bridge_protocol::extension_name, ec)) {
    return false;
  }
  webkit_web_context_set_web_process_extensions_directory(webkit_web_context_get_default(), directory.c_str());
  return true;
}

void register_local_scheme(platform::BackendHost* host) {
  static bool registered = false;
  g_scheme_host.store(host);
  if (registered || !host) return;
  registered = true;
  const std::string scheme(platform::Backend::local_scheme);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// --- WebView ------------------------------------------------------------------------

WebView::WebView(platform::BackendHost& host, std::string label) : host_(host), label_(std::move(label)) {}

expected<std::unique_ptr<WebView>, Error> WebView::create(platform::BackendHost& host, std::string label,
                                                          const platform::WindowDefinition& definition,
                                                          const std::vector<platform::InitScript>& scripts) {
  platform::check_main_thread("gtk::WebView::create");
  std::unique_ptr<WebView> self(new WebView(host, std::move(label)));
  // The page-side API comes from the web-process extension (wkg.page_bridge.cpp); the
  // program's own scripts are user scripts, the same for every document.
  self->content_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  WebKitUserContentManager* content = self->content_.get();
  for (const auto& script : scripts) {
    WebKitUserScript* s = webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "network-session",
                                            network_session(), nullptr));
  self->view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, definition.javascript);
  // Going back loads the page afresh: a document restored from the back/forward cache
  // would keep the page-side API of its first visit, and every document's gets one of
  // its own.
  webkit_settings_set_enable_page_cache(settings, FALSE);

  const platform::Rgba bg = definition.background_color.value_or(platform::Rgba{255, 255, 255, 255});
  const GdkRGBA rgba{bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, bg.a / 255.0f};
  webkit_web_view_set_background_color(view, &rgba);

  connect(view, "decide-policy", &WebView::on_decide_policy, self.get());
  connect(view, "create", &WebView::on_create, self.get());
  connect(view, "load-changed", &WebView::on_load_changed, self.get());
  connect(view, "load-failed", &WebView::on_load_failed, self.get());
  connect(view, "notify::uri", &WebView::on_uri_changed, self.get());
  connect(view, "user-message-received", &WebView::on_user_message, self.get());
  // Each press (button, key, touch) is a person's action of its own; requests the engine
  // says came from one are told apart by it. Watched before the view handles the event,
  // and never taken from it.
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  connect(input, "event", &WebView::on_input, self.get());
  gtk_widget_add_controller(GTK_WIDGET(view), input);

  self->faults_ = std::make_unique<FaultReporter>(host, self->label_, view);
  self->session_ = GObjectPtr<WebKitNetworkSession>::retain(webkit_web_view_get_network_session(view));
  if (self->session_) connect(self->session_.get(), "download-started", &WebView::on_download_started, self.get());
  return self;
}

WebView::~WebView() {
  faults_.reset();
  if (session_) g_signal_handlers_disconnect_by_data(session_.get(), this);
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
}

std::optional<std::string> WebView::uri() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri) return std::nullopt;
  return std::string(uri);
}

Status WebView::navigate(const std::string& address) {
  if (address.empty()) return fail("no address to navigate to");
  webkit_web_view_load_uri(view_.get(), address.c_str());
  return {};
}

Status WebView::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Status WebView::end_web_process() {
  webkit_web_view_terminate_web_process(view_.get());
  return {};
}

Status WebView::deliver_event(std::string_view event, const platform::Json& payload) {
  return eval(event_dispatch_script(event, payload));
}

const platform::WindowHandlers* WebView::handlers() const { return host_.handlers(label_); }

gboolean WebView::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), bridge_protocol::call_message) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  std::optional<IpcMessage> call;
  std::string refusal = bridge_protocol::refused_text;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge_protocol::call_format))) {
    GVariant* main_frame = g_variant_get_child_value(params, 0);
    const CallEnvelope envelope{g_variant_get_boolean(main_frame) != FALSE, string_child(params, 1),
                                string_child(params, 2), string_child(params, 3), string_child(params, 4)};
    g_variant_unref(main_frame);
    call = accept_page_call(envelope, self->document_, refusal);
  }
  auto* pending = new PendingReply{WEBKIT_USER_MESSAGE(g_object_ref(message))};
  std::shared_ptr<PendingReply> shared(pending, delete_on_main);
  if (!call) {
    // Embedded frames, documents being left and documents of an old process stop here.
    pending->send(false, refusal);
    return TRUE;
  }
  platform::Responder responder([shared = std::move(shared)](platform::Reply r) mutable {
    if (platform::on_main_thread()) {
      send_reply(*shared, r);
      return;
    }
    (void)post_to_main([shared = std::move(shared), r = std::move(r)] { send_reply(*shared, r); });
  });
  // Attributed to the calling document's own address, which the check above tied to the
  // committed document's origin; it follows that document's same-document changes.
  self->host_.page_call(self->label_, std::move(call->document_address), std::move(call->command),
                        std::move(call->args_json), std::move(responder));
  return TRUE;
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // The navigation handler is for top-level navigations, and this is the first point
    // at which WebKitGTK 2.50 tells them from an embedded frame's (a navigation action
    // does not say which frame it targets). So the handler is asked once the main
    // frame's answer is in, before anything of it is shown: an embedded frame, such as a
    // payment provider's widget, loads whatever host it needs and never sends the user
    // to the browser, and the page on the screen stays when the handler cancels.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      const platform::WindowHandlers* handlers = self->handlers();
      if (handlers && handlers->on_navigation &&
          handlers->on_navigation(uri ? uri : "") == platform::NavigationDecision::cancel) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    if (response && is_attachment(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;  // WebKit's default: show what it can, download the rest
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  // The network process may have been started anew since the last navigation.
  renew_certificate_trust();
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri ? uri : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    const bool allow = self->request_new_window(action, address);
    if (!allow) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    self->decided_new_window_ = address;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A download that this navigation turns into is told whether a person started it.
  self->last_navigation_ = NavigationGesture{address, action && webkit_navigation_action_is_user_gesture(action)};
  // Navigations go to the navigation handler with the main frame's response, above.
  webkit_policy_decision_use(decision);
  return TRUE;
}

bool WebView::request_new_window(WebKitNavigationAction* action, const std::string& address) {
  const platform::WindowHandlers* window_handlers = handlers();
  if (!window_handlers || !window_handlers->on_new_window) return false;
  platform::UserGesture gesture;
  if (action && webkit_navigation_action_is_user_gesture(action)) gesture = input_serial_;
  return window_handlers->on_new_window(address, gesture);
}

gboolean WebView::on_input(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_TOUCH_BEGIN:
      ++static_cast<WebView*>(data)->input_serial_;
      break;
    default:
      break;
  }
  return FALSE;
}

GtkWidget* WebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri ? uri : "";
  // A link with a target was already put to the handler by the policy decision;
  // script-opened windows come here directly.
  if (self->decided_new_window_ && *self->decided_new_window_ == address) {
    self->decided_new_window_.reset();
    return nullptr;
  }
  self->decided_new_window_.reset();
  (void)self->request_new_window(action, address);
  return nullptr;  // this shell never opens a second web view
}

void WebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->document_.load_started();
      self->host_.page_load(self->label_, platform::PageLoad{platform::PageLoad::Stage::started, uri ? uri : ""});
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->document_.committed(uri ? std::optional<std::string>(uri) : std::nullopt);
      self->host_.document_committed(self->label_);
      break;
    case WEBKIT_LOAD_FINISHED:
      self->document_.load_abandoned();  // no-op after a commit; ends a load that made none
      self->host_.page_load(self->label_, platform::PageLoad{platform::PageLoad::Stage::finished, uri ? uri : ""});
      break;
    default:
      break;
  }
}

gboolean WebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->document_.load_abandoned();
  // The program may show a page of its own instead of WebKit's error page.
  const auto fault = load_fault(uri, error);
  return fault && self->host_.page_fault(self->label_, *fault) ? TRUE : FALSE;
}

void WebView::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->document_.address_changed(self->uri());
}

void WebView::on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (webkit_download_get_web_view(download) != self->view_.get()) return;  // another window's
  // A navigation whose answer is saved rather than shown ends here, without a commit.
  self->document_.load_abandoned();
  std::optional<bool> gesture;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (self->last_navigation_ && uri && self->last_navigation_->address == uri) {
    gesture = self->last_navigation_->user_gesture;
  }
  follow_download(download, self->host_, self->label_, gesture);
}

}  // namespace velmor::gtk
