#include "platform/gtk/gtk.window.h"

#include <atomic>
#include <cstdio>

#include "base/error.h"
#include "platform/gtk/gtk.startup_timeline.h"
#include "platform/gtk/gtk.window_controls.h"
#include "platform/gtk/gtk.window_list.h"
#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

std::string css_color(const platform::Rgba& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.4f)", c.r, c.g, c.b, c.a / 255.0);
  return buf;
}

// The window's own surface and the web view's share the definition's background, so
// no white flashes between documents. The colour is the window's alone: light or dark
// follows the desktop (gtk.color_scheme.h), never this colour.
// Without a compositor GTK draws a solid frame inside the window's own area, in every
// state: the page would be smaller than the inner size, and a maximised page would not
// reach the screen's edges. It goes; such a window is then resized through the window
// manager (keyboard, Alt+drag). With a compositor the frame is a shadow outside the
// window, whose edges GTK keeps for resizing.
GObjectPtr<GtkCssProvider> paint_background(GtkWidget* widget, const platform::WindowDefinition& d) {
  static std::atomic<unsigned> serial{0};
  const std::string css_class = "velmor-window-" + std::to_string(++serial);
  gtk_widget_add_css_class(widget, css_class.c_str());
  std::string rule = "window." + css_class + ".solid-csd { margin: 0; padding: 0; border: none; box-shadow: none; }";
  if (d.background_color) {
    rule += "window." + css_class + ", window." + css_class + " > .velmor-content { background-color: " +
            css_color(*d.background_color) + "; }";
  }
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), static_cast<gssize>(rule.size()));
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(widget), GTK_STYLE_PROVIDER(css.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return css;
}

// The web view filling an overlay, over which floating window buttons can go.
GtkWidget* content_overlay(GtkWidget* web_view, const platform::WindowDefinition& d) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_widget_add_css_class(overlay, "velmor-content");
  gtk_overlay_set_child(GTK_OVERLAY(overlay), web_view);
  gtk_widget_set_hexpand(web_view, TRUE);
  gtk_widget_set_vexpand(web_view, TRUE);
  if (d.min_inner_size) {
    gtk_widget_set_size_request(overlay, static_cast<int>(d.min_inner_size->width),
                                static_cast<int>(d.min_inner_size->height));
  }
  return overlay;
}

// The frame the definition asks for: none, a title bar, an empty one, or none visible
// with the window buttons and the menu floating over the page.
void frame_window(GtkApplication* app, GtkWindow* window, GtkWidget* overlay, GtkWidget* page,
                  const platform::WindowDefinition& d) {
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window),
                                          d.decorations && d.title_bar_style == platform::TitleBarStyle::visible);
  if (!d.decorations) {
    gtk_window_set_decorated(window, FALSE);
  } else if (d.title_bar_style != platform::TitleBarStyle::visible) {
    // No title bar: an empty one keeps the client-side frame (edges, shadow) while the
    // page reaches the top edge. A menu bar would push the page down, so the menu opens
    // from a button beside the window buttons.
    GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_visible(titlebar, FALSE);
    gtk_window_set_titlebar(window, titlebar);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), floating_window_controls(app, window, page, d));
  } else if (d.hidden_title) {
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), gtk_label_new(""));
    gtk_window_set_titlebar(window, header);
  }
}

// Maximised, full screen, shown and focused as the definition says.
void show_as_defined(GtkWindow* window, const platform::WindowDefinition& d) {
  if (d.maximized) gtk_window_maximize(window);
  if (d.fullscreen) gtk_window_fullscreen(window);
  if (!d.visible) return;
  if (d.focused) {
    gtk_window_present(window);
  } else {
    gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
  }
}

}  // namespace

expected<std::unique_ptr<Window>, Error> Window::create(GtkApplication* app, platform::BackendHost& host,
                                                        const platform::WindowDefinition& d,
                                                        const std::vector<platform::InitScript>& scripts) {
  platform::check_main_thread("gtk::Window::create");
  std::unique_ptr<Window> self(new Window(host, d.label));

  VELMOR_TRY(self->web_, WebView::create(host, d.label, d, scripts));

  GtkWidget* widget = gtk_application_window_new(app);
  self->window_ = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(widget));
  GtkWindow* window = self->window_.get();
  gtk_window_set_title(window, d.title.c_str());
  gtk_window_set_resizable(window, d.resizable);
  gtk_window_set_deletable(window, d.closable);
  gtk_window_set_default_size(window, static_cast<int>(d.inner_size.width), static_cast<int>(d.inner_size.height));
  self->css_ = paint_background(widget, d);

  GtkWidget* overlay = content_overlay(self->web_->widget(), d);
  frame_window(app, window, overlay, self->web_->widget(), d);
  gtk_window_set_child(window, overlay);
  g_object_set_data(G_OBJECT(window), web_view_key, self->web_->view());
  self->watch_events();
  watch_startup_of(window, self->web_->view());

  VELMOR_TRY_STATUS(self->web_->navigate(platform::Backend::local_address(d.content_path)));
  show_as_defined(window, d);
  return self;
}

void Window::watch_events() {
  GtkWindow* window = window_.get();
  connect(window, "close-request", &Window::on_close_request, this);
  connect(window, "notify::is-active", &Window::on_active_changed, this);
  connect(window, "notify::default-width", &Window::on_size_changed, this);
  connect(window, "notify::default-height", &Window::on_size_changed, this);
  connect(window, "notify::maximized", &Window::on_maximized_changed, this);
  GtkEventController* legacy = gtk_event_controller_legacy_new();
  legacy_ = GObjectPtr<GtkEventController>::retain(legacy);
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  connect(legacy, "event", &Window::on_event, this);
  gtk_widget_add_controller(GTK_WIDGET(window), legacy);
}

Window::~Window() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (legacy_) g_signal_handlers_disconnect_by_data(legacy_.get(), this);
    if (css_) {
      gtk_style_context_remove_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window_.get())),
                                                    GTK_STYLE_PROVIDER(css_.get()));
    }
    g_object_set_data(G_OBJECT(window_.get()), web_view_key, nullptr);
    gtk_window_destroy(window_.get());
  }
  web_.reset();
}

Status Window::show() {
  platform::check_main_thread("gtk::Window::show");
  gtk_window_present(window_.get());
  return {};
}

Status Window::hide() {
  platform::check_main_thread("gtk::Window::hide");
  // A Linux desktop has no dock to bring a hidden window back from: minimised, it stays
  // in the window list (taskbar, Alt+Tab), from where a person restores it. The page
  // lives on either way, and show() restores it as before.
  minimize_to_window_list(window_.get());
  return {};
}

Status Window::focus() {
  platform::check_main_thread("gtk::Window::focus");
  gtk_window_present(window_.get());
  return {};
}

bool Window::is_visible() const {
  platform::check_main_thread("gtk::Window::is_visible");
  return shown_on_screen(window_.get());
}

Status Window::start_drag() {
  platform::check_main_thread("gtk::Window::start_drag");
  if (!press_) return fail("no pointer button is pressed on the window to start a move from");
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_.get()));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return fail("the window is not shown");
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), press_->device.get(), static_cast<int>(press_->button), press_->x,
                          press_->y, press_->time);
  // The window manager owns the pointer now; its release will not come to us.
  press_.reset();
  return {};
}

expected<bool, Error> Window::is_maximized() {
  platform::check_main_thread("gtk::Window::is_maximized");
  return static_cast<bool>(gtk_window_is_maximized(window_.get()));
}

Status Window::set_maximized(bool maximized) {
  platform::check_main_thread("gtk::Window::set_maximized");
  if (maximized) {
    gtk_window_maximize(window_.get());
  } else {
    gtk_window_unmaximize(window_.get());
  }
  return {};
}

expected<bool, Error> Window::is_resizable() {
  platform::check_main_thread("gtk::Window::is_resizable");
  return static_cast<bool>(gtk_window_get_resizable(window_.get()));
}

expected<std::string, Error> Window::page_address() {
  platform::check_main_thread("gtk::Window::page_address");
  // The document on screen, not a navigation's target that has not committed yet.
  const auto& address = web_->committed_address();
  if (!address) return fail("the page address cannot be read");
  return *address;
}

Status Window::navigate(const std::string& address) {
  platform::check_main_thread("gtk::Window::navigate");
  return web_->navigate(address);
}

Status Window::eval(const std::string& script) {
  platform::check_main_thread("gtk::Window::eval");
  return web_->eval(script);
}

Status Window::end_web_process() {
  platform::check_main_thread("gtk::Window::end_web_process");
  return web_->end_web_process();
}

gboolean Window::on_close_request(GtkWindow*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  platform::WindowEvent event{platform::WindowEvent::Kind::close_requested};
  // The application keeps the window or closes it, which destroys this object and its
  // GtkWindow (GTK holds the window for the rest of this signal): `self` is not used
  // after this call, and GTK's own handler must not close the window again.
  self->host_.window_event(self->label_, event);
  return TRUE;
}

void Window::on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  platform::WindowEvent event{platform::WindowEvent::Kind::focus_changed,
                              static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window)))};
  self->host_.window_event(self->label_, event);
}

void Window::on_size_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  platform::WindowEvent event{platform::WindowEvent::Kind::resized};
  self->host_.window_event(self->label_, event);
}

void Window::on_maximized_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  platform::WindowEvent event{platform::WindowEvent::Kind::maximized_changed};
  self->host_.window_event(self->label_, event);
}

gboolean Window::on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<Window*>(data);
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS: {
      Press press;
      press.device = GObjectPtr<GdkDevice>::retain(gdk_event_get_device(event));
      press.button = gdk_button_event_get_button(event);
      gdk_event_get_position(event, &press.x, &press.y);
      press.time = gdk_event_get_time(event);
      self->press_ = std::move(press);
      break;
    }
    case GDK_BUTTON_RELEASE:
      self->press_.reset();
      break;
    default:
      break;
  }
  return FALSE;  // observe only: the page gets every event
}

}  // namespace velmor::gtk
