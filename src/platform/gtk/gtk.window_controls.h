// The window's own buttons (close, minimise, maximise) and the menu button, floating
// over the page where an overlay title bar leaves no title bar to hold them. They sit
// on a backing of their own so that they read on any page, light or dark.
#pragma once

#include <gtk/gtk.h>

#include "platform/window_definition.h"

namespace velmor::gtk {

// Main thread. The floating controls for `window`, placed at the definition's controls
// position (top-left corner), to be added as an overlay over `page`. They follow the
// application's menu bar, the desktop's light or dark scheme and the window's full
// screen (hidden there), and give the keyboard back to `page` when the menu closes.
GtkWidget* floating_window_controls(GtkApplication* app, GtkWindow* window, GtkWidget* page,
                                    const platform::WindowDefinition& definition);

}  // namespace velmor::gtk
