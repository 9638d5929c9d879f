// Desktop entry files and the desktop's records around them: the application's entry,
// written from the installed layout's template; the autostart entry's writing; the
// per-user default handlers; the desktop's tools that refresh their caches.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmor::gtk {

// Writes a desktop entry file atomically: a temporary file renamed over the entry, so
// that a desktop reading it never sees half an entry. `keys` in order under [Desktop Entry].
Status write_desktop_entry(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& keys);

// Quotes an argument for a desktop entry's Exec key.
std::string desktop_exec_quote(const std::string& argument);

// The application's entry at `destination`: the template's keys (and comments) with
// Exec naming `program` by its absolute path, so that neither PATH nor the folder the
// desktop starts it in chooses the program, and TryExec naming it too, so that a
// desktop hides the entry once the program is gone. Written atomically.
Status write_application_entry(const std::filesystem::path& template_file, const std::filesystem::path& destination,
                               const std::filesystem::path& program);

// Where the entry `entry_file` exists, makes its Exec name `program` (keeping its
// arguments), atomically; nothing when there is no such entry.
Status point_entry_at(const std::filesystem::path& entry_file, const std::filesystem::path& program);

// Removes `entry_name` (e.g. "ai.velmor.app.desktop") as the default and the added
// handler of each of `types` from the per-user default handlers file. A file left with
// no handler at all is removed: it would be an empty file that was not there before.
Status forget_default_handler(const std::filesystem::path& handlers_file, const std::string& entry_name,
                              const std::vector<std::string>& types);

// Runs a freedesktop tool (update-desktop-database, xdg-mime) found in PATH, without a
// shell, and waits for it. Best effort: false when it is not installed or failed;
// desktops without these tools read the entries on their own.
bool run_desktop_tool(std::vector<std::string> command);

}  // namespace velmor::gtk
