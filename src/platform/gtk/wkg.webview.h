// The WebKitWebView of a window: its settings and init scripts, what the program asks of
// it (load, run a script, hand an event to the page, end its web process), and its
// signals wired to the parts that translate them: page loads and the committed document
// here, page calls (wkg.page_calls.cpp), navigation requests (wkg.navigation.cpp),
// downloads (wkg.download.cpp) and faults (wkg.faults.cpp).
#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/gtk/gtk.util.h"
#include "platform/gtk/wkg.document.h"
#include "platform/gtk/wkg.faults.h"
#include "platform/gtk/wkg.navigation.h"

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
  // Ends the web process (a hung one too); reported back as ended by the program.
  Status end_web_process();

  // The address of the document that is committed in the main frame (what page calls
  // are attributed to), as opposed to uri(), which moves to a navigation's target as
  // soon as it starts. Same-document changes (history API, fragments) move it within
  // its origin only.
  const std::optional<std::string>& committed_address() const { return document_.address(); }

 private:
  WebView(platform::BackendHost& host, std::string label);

  // Connects the view's signals to this object and the parts it owns.
  void watch(WebKitWebView* view);

  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static void on_uri_changed(GObject* view, GParamSpec* pspec, gpointer self);
  static void on_download_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);

  platform::BackendHost& host_;
  std::string label_;
  CommittedDocument document_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitNetworkSession> session_;
  std::unique_ptr<NavigationRequests> navigation_;
  std::unique_ptr<FaultReporter> faults_;
};

}  // namespace velmor::gtk
