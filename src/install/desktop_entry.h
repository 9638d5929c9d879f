// Desktop entry files and the desktop's records around them: the application's entry,
// written from the installed layout's template; the autostart entry's writing; the
// per-user default handlers. Each file is read and written by the desktop's own key-file
// reader (`read`), so that what is written is what the desktop reads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "install/key_file.h"

namespace velmor::install {

// Writes a desktop entry file atomically: a fresh file renamed over the entry, so that a
// desktop reading it never sees half an entry and a link in its place is replaced, never
// written through. `keys` in order under [Desktop Entry].
Status write_desktop_entry(const KeyFileReader& read, const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& keys);

// Quotes an argument for a desktop entry's Exec key.
std::string desktop_exec_quote(const std::string& argument);

// The Exec value `exec` (as the key-file reader reads it: the value's own escapes undone)
// with its program, the first argument, replaced by `program`, and the arguments after it
// kept exactly as written. The first argument ends where the desktop's rules end it: at a
// space outside double quotes, inside which \" \` \$ \\ are escapes. An Exec with an open
// quote has no arguments the desktop could read: it becomes the program alone.
std::string desktop_exec_with_program(std::string_view exec, const std::filesystem::path& program);

// The application's entry at `destination`: the template's keys (and comments) with
// Exec naming `program` by its absolute path, so that neither PATH nor the folder the
// desktop starts it in chooses the program, and TryExec naming it too, so that a
// desktop hides the entry once the program is gone. Written atomically.
Status write_application_entry(const KeyFileReader& read, const std::filesystem::path& template_file,
                               const std::filesystem::path& destination, const std::filesystem::path& program);

// Where the entry `entry_file` exists, makes its Exec name `program` (keeping its
// arguments) and gives it `icon` when it has no Icon, atomically; nothing when there is
// no such entry. A link (or anything but a file) in the entry's place is not an entry
// this program wrote: it is left as it is, neither read through nor written.
Status point_entry_at(const KeyFileReader& read, const std::filesystem::path& entry_file,
                      const std::filesystem::path& program, const std::string& icon);

// Removes `entry_name` (e.g. "ai.velmor.app.desktop") as the default and the added
// handler of each of `types` from the per-user default handlers file. A file left with
// no handler at all is removed: it would be an empty file that was not there before.
// The file may be the user's link to where they keep it: it is read through the link,
// but never written through it nor replaced: a change it needs then is refused.
Status forget_default_handler(const KeyFileReader& read, const std::filesystem::path& handlers_file,
                              const std::string& entry_name, const std::vector<std::string>& types);

}  // namespace velmor::install
