/*
 * Minimises a GTK window and tells whether it is on screen, from widget visibility first and
 * surface state second.
 */
#include "platform/gtk/gtk.window_list.h"

namespace velmor::gtk {

void minimize_to_window_list(GtkWindow* window) {
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) return;
  gtk_window_minimize(window);
}

bool shown_on_screen(GtkWindow* window) {
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) return false;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  // Without a toplevel surface there is no minimised state to read, so visibility alone decides.
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return true;
  return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) == 0;
}

}  // namespace velmor::gtk
