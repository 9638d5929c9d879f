// The main window's life: closing it only hides it, the desktop's reopen brings it
// back, and whatever needs the user's attention (a deep link, an opened alert, a menu
// item, a found update) brings it forward the same way.
#pragma once

#include "platform/app_views.h"
#include "platform/backend.h"
#include "platform/window.h"

namespace velmor::shell {

// Main thread (aborts elsewhere). Shows the main window, then gives it the focus; a
// failure of either is ignored. The window, looked up now, or null when there is none.
platform::Window* bring_main_window_forward(platform::Windows& windows);

// The window-event hook's rule for a close request: the window is hidden instead, and
// its page keeps running, to come back as it was.
void hide_instead_of_closing(platform::Window& window, platform::WindowEvent& event);

// The run-event hook's rule for the desktop's reopen (a click on the Dock icon, a
// second launch): the main window comes forward.
void reopen_main_window(platform::Windows& windows, const platform::RunEvent& event);

}  // namespace velmor::shell
