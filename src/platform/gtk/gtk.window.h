// A window of the GTK backend: a GtkApplicationWindow whose content is an overlay of
// the web view (reaching the top edge) and the window controls.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/gtk/gtk.util.h"
#include "platform/gtk/wkg.webview.h"

namespace velmor::gtk {

// Key under which a GtkWindow of this backend carries its WebKitWebView, for the
// application-wide menu actions that act on the active window's page.
inline constexpr const char* web_view_key = "velmor-web-view";

class Window final : public platform::NativeWindow {
 public:
  static expected<std::unique_ptr<Window>, Error> create(GtkApplication* app, platform::BackendHost& host,
                                                         const platform::WindowDefinition& definition,
                                                         const std::vector<platform::InitScript>& scripts);
  ~Window() override;

  Status show() override;
  Status hide() override;
  Status focus() override;
  bool is_visible() const override;
  Status start_drag() override;
  expected<bool, Error> is_maximized() override;
  Status set_maximized(bool maximized) override;
  expected<bool, Error> is_resizable() override;
  expected<std::string, Error> page_address() override;
  Status navigate(const std::string& address) override;
  Status eval(const std::string& script) override;
  Status end_web_process() override;

  GtkWindow* gtk_window() const { return window_.get(); }

 private:
  Window(platform::BackendHost& host, std::string label) : host_(host), label_(std::move(label)) {}
  // Reports the window's close requests, focus, size and pointer presses.
  void watch_events();

  static gboolean on_close_request(GtkWindow* window, gpointer self);
  static void on_active_changed(GObject* window, GParamSpec* pspec, gpointer self);
  static void on_size_changed(GObject* window, GParamSpec* pspec, gpointer self);
  static void on_maximized_changed(GObject* window, GParamSpec* pspec, gpointer self);
  static gboolean on_event(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer self);

  platform::BackendHost& host_;
  std::string label_;
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<GtkCssProvider> css_;
  GObjectPtr<GtkEventController> legacy_;
  std::unique_ptr<WebView> web_;

  // The pointer press in progress, which an interactive move continues.
  struct Press {
    GObjectPtr<GdkDevice> device;
    guint button = 0;
    double x = 0, y = 0;
    guint32 time = 0;
  };
  std::optional<Press> press_;
};

}  // namespace velmor::gtk
