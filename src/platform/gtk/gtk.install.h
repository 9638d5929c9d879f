// What `velmor --install` and `--uninstall` (install/install.h) ask of the desktop's own
// libraries: whether a copy of the program runs, and the desktop's tools run.
#pragma once

#include <string>
#include <vector>

namespace velmor::gtk {

// Whether the session bus has an owner for `application_id`: a running copy.
bool application_runs(const std::string& application_id);

// Runs a freedesktop tool (update-desktop-database, xdg-mime) found in PATH, without a
// shell, and waits for it. Best effort: false when it is not installed or failed;
// desktops without these tools read the entries on their own.
bool run_desktop_tool(std::vector<std::string> command);

}  // namespace velmor::gtk
