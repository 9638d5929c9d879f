/*
 * Ties one WebKitWebView to the BackendHost under a window label. WebView::create builds the view
 * with its scripts and the shared network session, then watch connects static signal handlers that
 * receive the WebView as their data pointer. The load, address and download handlers keep
 * document_ up to date, and on_user_message judges page calls against that same document_, so a
 * missed update there would change which calls are accepted.
 */
#include "platform/gtk/wkg.webview.h"

#include "platform/gtk/wkg.download.h"
#include "platform/gtk/wkg.page_calls.h"
#include "platform/gtk/wkg.session.h"
#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

// The page-side API is defined by the web-process extension (wkg.web_extension.cpp) from
// the script the program hands it; the program's own scripts are user scripts, the same
// for every document.
GObjectPtr<WebKitUserContentManager> content_with(const std::vector<platform::InitScript>& scripts) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  for (const auto& script : scripts) {
    // The two null lists are the allowed and blocked address patterns: with neither, the script
    // runs on every address. Injection at document start puts it ahead of the page's own scripts.
    WebKitUserScript* s = webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), s);
    // The content manager holds its own reference to the script, so the one from
    // webkit_user_script_new is given up here.
    webkit_user_script_unref(s);
  }
  return content;
}

void apply_definition(WebKitWebView* view, const platform::WindowDefinition& definition) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, definition.javascript);
  // Going back loads the page afresh: a document restored from the back/forward cache
  // would keep the page-side API of its first visit, and every document's gets one of
  // its own.
  webkit_settings_set_enable_page_cache(settings, FALSE);

  // Without a configured colour the background is opaque white. GdkRGBA wants channels from 0 to
  // 1, so a byte of 51 becomes 51 / 255 = 0.2 and 255 becomes 1.
  const platform::Rgba bg = definition.background_color.value_or(platform::Rgba{255, 255, 255, 255});
  const GdkRGBA rgba{bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, bg.a / 255.0f};
  webkit_web_view_set_background_color(view, &rgba);
}

}  // namespace

WebView::WebView(platform::BackendHost& host, std::string label) : host_(host), label_(std::move(label)) {}

expected<std::unique_ptr<WebView>, Error> WebView::create(platform::BackendHost& host, std::string label,
                                                          const platform::WindowDefinition& definition,
                                                          const std::vector<platform::InitScript>& scripts) {
  platform::check_main_thread("gtk::WebView::create");
  // The signal handlers keep this object's raw address, so it lives on the heap from the start:
  // handing the unique_ptr to the caller does not move it.
  std::unique_ptr<WebView> self(new WebView(host, std::move(label)));
  self->content_ = content_with(scripts);
  // Both properties can be set only during construction, so the view stays with the content
  // manager and session chosen here.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", self->content_.get(),
                                            "network-session", network_session(), nullptr));
  // A new widget starts with a floating reference; sinking it gives view_ a real one, which keeps
  // the view alive even when no container holds it.
  self->view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  apply_definition(view, definition);
  self->watch(view);
  return self;
}

// navigation_ is made before any handler is connected because on_download_started dereferences it.
// The session is retained so that the destructor can still disconnect from it.
void WebView::watch(WebKitWebView* view) {
  navigation_ = std::make_unique<NavigationRequests>(host_, label_, view, document_);
  connect(view, "load-changed", &WebView::on_load_changed, this);
  connect(view, "load-failed", &WebView::on_load_failed, this);
  connect(view, "notify::uri", &WebView::on_uri_changed, this);
  connect(view, "user-message-received", &WebView::on_user_message, this);
  faults_ = std::make_unique<FaultReporter>(host_, label_, view);
  session_ = GObjectPtr<WebKitNetworkSession>::retain(webkit_web_view_get_network_session(view));
  if (session_) connect(session_.get(), "download-started", &WebView::on_download_started, this);
}

// The helpers were given the raw view, so they go first, while view_ still holds it. The session
// is shared and outlives this object; a handler left on it would be called with a dangling pointer
// at the next download of any window.
WebView::~WebView() {
  faults_.reset();
  navigation_.reset();
  if (session_) g_signal_handlers_disconnect_by_data(session_.get(), this);
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
}

std::optional<std::string> WebView::uri() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri) return std::nullopt;
  return std::string(uri);
}

// Success means only that the load was requested. Its outcome arrives later through
// on_load_changed or on_load_failed.
Status WebView::navigate(const std::string& address) {
  if (address.empty()) return fail("no address to navigate to");
  webkit_web_view_load_uri(view_.get(), address.c_str());
  return {};
}

Status WebView::eval(const std::string& script) {
  // With no callback, neither the script's result nor an exception it throws comes back, and the
  // status returned does not reflect them.
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Status WebView::end_web_process() {
  webkit_web_view_terminate_web_process(view_.get());
  return {};
}

gboolean WebView::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // TRUE tells WebKit that the message was handled; FALSE leaves a message that is not a page call
  // to its default handling.
  return answer_page_call(message, self->document_, self->host_, self->label_) ? TRUE : FALSE;
}

// document_ changes before the host is told in every stage, so whatever the host does inside
// page_load already meets the new state. Redirects fall to the default branch and are not
// reported.
void WebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->document_.load_started();
      self->host_.page_load(self->label_, platform::PageLoad{platform::PageLoad::Stage::started, uri ? uri : ""});
      break;
    case WEBKIT_LOAD_COMMITTED:
      // A missing address reaches document_ as nullopt, while the host gets an empty string.
      self->document_.committed(uri ? std::optional<std::string>(uri) : std::nullopt);
      self->host_.page_load(self->label_, platform::PageLoad{platform::PageLoad::Stage::committed, uri ? uri : ""});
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
  // TRUE suppresses WebKit's own error page. The host is asked only when load_fault yields a
  // fault; otherwise WebKit goes on as usual.
  return fault && self->host_.page_fault(self->label_, *fault) ? TRUE : FALSE;
}

// The address also changes without a load, for instance through history.pushState or a fragment
// link, and load-changed does not fire for those.
void WebView::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->document_.address_changed(self->uri());
}

void WebView::on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // The session is shared, so this signal arrives for the downloads of every view; without the
  // check each window would follow them all and abandon its own load.
  if (webkit_download_get_web_view(download) != self->view_.get()) return;  // another window's
  // A navigation whose answer is saved rather than shown ends here, without a commit.
  self->document_.load_abandoned();
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  follow_download(download, self->host_, self->label_, self->navigation_->take_download_action(uri));
}

}  // namespace velmor::gtk
