// The WebKitWebView of a window: init scripts and the page-side API, page calls, the
// local origin's scheme, navigation / new-window / download decisions and page loads.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/gtk/gtk.util.h"
#include "platform/gtk/wkg.document.h"
#include "platform/gtk/wkg.faults.h"

namespace velmor::gtk {

class WebView {
 public:
  // Main thread. Builds the view (not yet loading anything).
  static expected<std::unique_ptr<WebView>, Error> create(platform::BackendHost& host, std::string label,
                                                          const platform::WindowDefinition& definition,
                                                          const std::vector<platform::InitScript>& scripts);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* view() const { return view_.get(); }

  std::optional<std::string> uri() const;
  Status navigate(const std::string& address);
  Status eval(const std::string& script);
  Status deliver_event(std::string_view event, const platform::Json& payload);
  // Ends the web process (a hung one too); reported back as ended by the program.
  Status end_web_process();

  // The address of the document that is committed in the main frame (what page calls
  // are attributed to), as opposed to uri(), which moves to a navigation's target as
  // soon as it starts. Same-document changes (history API, fragments) move it within
  // its origin only.
  const std::optional<std::string>& committed_address() const { return document_.address(); }

 private:
  WebView(platform::BackendHost& host, std::string label);

  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_input(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer self);
  // Puts a new-window request to the window's handler, with the person's action it came
  // from when the engine says there was one.
  bool request_new_window(WebKitNavigationAction* action, const std::string& address);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static void on_uri_changed(GObject* view, GParamSpec* pspec, gpointer self);
  static void on_download_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);

  const platform::WindowHandlers* handlers() const;

  platform::BackendHost& host_;
  std::string label_;
  CommittedDocument document_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitNetworkSession> session_;
  std::optional<std::string> decided_new_window_;
  std::unique_ptr<FaultReporter> faults_;
  // Presses seen on the view so far: the number of the person's latest action.
  uint64_t input_serial_ = 0;
  // The latest navigation action, for the download it may turn into.
  struct NavigationGesture {
    std::string address;
    bool user_gesture = false;
  };
  std::optional<NavigationGesture> last_navigation_;
};

// Loads the page bridge's web-process extension from `directory` into every web process
// of the default web context. Before the first web view; false when the extension is
// not there (then pages get no page-side API).
bool load_page_bridge(const std::string& directory);

// Registers the local origin's scheme on the default web context, answered by
// `host.serve_local`. Once per process; a later call only replaces the host.
void register_local_scheme(platform::BackendHost* host);

}  // namespace velmor::gtk
