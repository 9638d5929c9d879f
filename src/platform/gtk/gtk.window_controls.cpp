#include "platform/gtk/gtk.window_controls.h"

#include <string>

#include "platform/gtk/gtk.color_scheme.h"
#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

constexpr const char* controls_class = "velmor-window-controls";

// The backing is nearly opaque, so the glyphs keep their contrast whatever page lies
// beneath; a hairline and a soft shadow set it off from a page of the same tone. The
// theme's own rules for window buttons (glyph tints, backdrop dimming) are replaced:
// they assume a title bar of the theme's colour behind them.
constexpr const char* controls_css = R"css(
.velmor-window-controls {
  padding: 3px 4px;
  border-radius: 15px;
  background-color: rgba(246, 246, 246, 0.94);
  box-shadow: 0 0 0 1px rgba(0, 0, 0, 0.16), 0 1px 3px rgba(0, 0, 0, 0.22);
  color: #1c1c1c;
}
.velmor-window-controls.dark {
  background-color: rgba(38, 38, 40, 0.94);
  box-shadow: 0 0 0 1px rgba(255, 255, 255, 0.18), 0 1px 3px rgba(0, 0, 0, 0.5);
  color: #f2f2f2;
}
.velmor-window-controls windowcontrols { margin: 0; padding: 0; }
.velmor-window-controls button,
.velmor-window-controls button:backdrop {
  min-width: 24px;
  min-height: 24px;
  margin: 0;
  padding: 0;
  border: none;
  border-radius: 12px;
  box-shadow: none;
  background: none;
  color: inherit;
  opacity: 1;
}
.velmor-window-controls button > image,
.velmor-window-controls button:backdrop > image {
  padding: 0;
  margin: 0;
  background: none;
  box-shadow: none;
  color: inherit;
  opacity: 1;
  -gtk-icon-style: symbolic;
}
.velmor-window-controls button:hover { background-color: rgba(0, 0, 0, 0.10); }
.velmor-window-controls button:active,
.velmor-window-controls button:checked { background-color: rgba(0, 0, 0, 0.22); }
.velmor-window-controls.dark button:hover { background-color: rgba(255, 255, 255, 0.14); }
.velmor-window-controls.dark button:active,
.velmor-window-controls.dark button:checked { background-color: rgba(255, 255, 255, 0.28); }
)css";

void install_css(GdkDisplay* display) {
  // One provider per display, for every window's controls, for the process's life.
  static constexpr const char* key = "velmor-window-controls-css";
  if (g_object_get_data(G_OBJECT(display), key)) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, controls_css, -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(display), key, provider, g_object_unref);
}

// GtkWindowControls shows what the layout names on its side; the definition's flags
// decide which buttons exist.
std::string controls_layout(const platform::WindowDefinition& d) {
  std::string buttons;
  const auto add = [&](const char* name) {
    if (!buttons.empty()) buttons += ',';
    buttons += name;
  };
  if (d.closable) add("close");
  if (d.minimizable) add("minimize");
  if (d.maximizable && d.resizable) add("maximize");
  return ":" + buttons;
}

// When the menu closes (a choice, Escape, a click elsewhere) the keyboard goes back to
// the page: left on the menu button, typing would be lost until the page is clicked.
// GTK gives the focus back to the button as the popover goes, so this runs after that.
void return_focus_to_page(GtkPopover*, gpointer page) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer widget) -> gboolean {
        gtk_widget_grab_focus(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(page), g_object_unref);
}

constexpr const char* page_key = "velmor-page";

// The menu button shows whatever bar the program set last, and only once there is one.
void follow_menubar(GObject* app, GParamSpec*, gpointer menu_button) {
  GMenuModel* model = gtk_application_get_menubar(GTK_APPLICATION(app));
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), model);
  gtk_widget_set_visible(GTK_WIDGET(menu_button), model != nullptr);
  // A new model comes with a new popover.
  auto* page = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(menu_button), page_key));
  if (GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(menu_button)); popover && page) {
    g_signal_connect_object(popover, "closed", G_CALLBACK(return_focus_to_page), page, GConnectFlags(0));
  }
}

void follow_color_scheme(GObject* settings, GParamSpec*, gpointer controls) {
  if (prefers_dark(GTK_SETTINGS(settings))) {
    gtk_widget_add_css_class(GTK_WIDGET(controls), "dark");
  } else {
    gtk_widget_remove_css_class(GTK_WIDGET(controls), "dark");
  }
}

// In full screen there is no frame to stand in for: the page has the whole screen.
void follow_fullscreen(GObject* window, GParamSpec*, gpointer controls) {
  gtk_widget_set_visible(GTK_WIDGET(controls), !gtk_window_is_fullscreen(GTK_WINDOW(window)));
}

}  // namespace

GtkWidget* floating_window_controls(GtkApplication* app, GtkWindow* window, GtkWidget* page,
                                    const platform::WindowDefinition& d) {
  platform::check_main_thread("gtk::floating_window_controls");
  install_css(gtk_widget_get_display(GTK_WIDGET(window)));

  GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_widget_add_css_class(controls, controls_class);
  GtkWidget* buttons = gtk_window_controls_new(GTK_PACK_END);
  gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(buttons), controls_layout(d).c_str());
  gtk_box_append(GTK_BOX(controls), buttons);

  // The menu opens from here (and from F10, as the window's primary menu): a menu bar
  // would push the page down from the top edge.
  GtkWidget* menu = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu), "open-menu-symbolic");
  gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(menu), FALSE);
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(menu), TRUE);
  gtk_widget_set_tooltip_text(menu, "Menu");
  gtk_widget_set_valign(menu, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(controls), menu);
  g_object_set_data(G_OBJECT(menu), page_key, page);  // the page outlives its window's controls
  follow_menubar(G_OBJECT(app), nullptr, menu);
  g_signal_connect_object(app, "notify::menubar", G_CALLBACK(follow_menubar), menu, GConnectFlags(0));

  GtkSettings* settings = gtk_widget_get_settings(controls);
  follow_color_scheme(G_OBJECT(settings), nullptr, controls);
  g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(follow_color_scheme),
                          controls, GConnectFlags(0));
  g_signal_connect_object(settings, "notify::gtk-theme-name", G_CALLBACK(follow_color_scheme), controls,
                          GConnectFlags(0));
  g_signal_connect_object(window, "notify::fullscreened", G_CALLBACK(follow_fullscreen), controls, GConnectFlags(0));

  const platform::LogicalPosition at = d.window_controls_position.value_or(platform::LogicalPosition{0, 0});
  gtk_widget_set_halign(controls, GTK_ALIGN_START);
  gtk_widget_set_valign(controls, GTK_ALIGN_START);
  gtk_widget_set_margin_start(controls, static_cast<int>(at.x));
  gtk_widget_set_margin_top(controls, static_cast<int>(at.y));
  return controls;
}

}  // namespace velmor::gtk
