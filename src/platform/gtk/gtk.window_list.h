// Hiding a window where a person can find it again. A Linux desktop has no dock that
// brings back a hidden window: a window that is only unmapped leaves the window list,
// the taskbar and Alt+Tab, and nothing is left to click. Minimised, it stays listed on
// every desktop with a window list, with or without a tray.
#pragma once

#include <gtk/gtk.h>

namespace velmor::gtk {

// Main thread. Minimises a shown `window` into the window list; a window that is not
// shown stays as it is.
void minimize_to_window_list(GtkWindow* window);

// Main thread. Whether `window` is on the screen: shown and not minimised.
bool shown_on_screen(GtkWindow* window);

}  // namespace velmor::gtk
