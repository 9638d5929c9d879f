/*
 * Turns a close request into hiding and, on reopen, shows and focuses the window again, found
 * afresh by its label each time.
 */
#include "shell/lifecycle.h"

#include "base/main_thread.h"
#include "shell/config.h"

namespace velmor::shell {

platform::Window* bring_main_window_forward(platform::Windows& windows) {
  check_main_thread("shell::bring_main_window_forward");
  // Looked up at the moment of use: nothing keeps a handle to the window.
  platform::Window* window = windows.find_window(main_window_label);
  if (!window) return nullptr;
  (void)window->show();
  (void)window->focus();
  return window;
}

void hide_instead_of_closing(platform::Window& window, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::close_requested) return;
  // The close is cancelled first, so it stays refused even when hide() fails, whose result is
  // ignored.
  event.prevent_close();
  (void)window.hide();
}

void reopen_main_window(platform::Windows& windows, const platform::RunEvent& event) {
  if (event.kind == platform::RunEvent::Kind::reopen) (void)bring_main_window_forward(windows);
}

}  // namespace velmor::shell
