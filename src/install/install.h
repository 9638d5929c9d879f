// `velmor --install` and `velmor --uninstall`: a per-user installation on a freedesktop
// desktop, without root. The installed layout (platform/installed_layout.h) is copied
// into the user's data folders, and the desktop learns of it through a desktop entry,
// icons and the default handler of the program's URL schemes. Every place comes from
// platform::DesktopFolders. What only the desktop's own libraries can answer (whether a
// copy runs, how a key file reads, its tools) the backend hands in.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "install/key_file.h"
#include "platform/folders.h"

namespace velmor::install {

struct Installation {
  std::string application_id;  // the desktop entry's and the icons' name; the bus name
  std::string name;            // "Velmor"
  std::string version;
  std::vector<std::string> schemes;  // lower case: "velmor"
  platform::DesktopFolders folders;
  std::filesystem::path data_folder;  // the user's data, kept by an uninstall unless asked
  // The desktop's reader of entries and of the default handlers file; always given.
  KeyFileReader read_key_file;
  // Runs a desktop tool (update-desktop-database, xdg-mime) where it is installed, and
  // waits for it; best effort. Empty in tests, which leave the machine's records alone.
  std::function<bool(std::vector<std::string> command)> run_desktop_tool;
  // Whether another process of the application runs (it holds the bus name); installing
  // or removing under it would change the files it runs from.
  bool another_copy_runs = false;
};

// From the layout that holds `running_executable`: copies the layout to
// folders.installed_program (replacing an earlier installation in one step), writes the
// desktop entry with the installed program's absolute path, copies the icons, makes the
// entry the schemes' default handler and refreshes the desktop database. Starts
// nothing. Idempotent. Every file goes to a fresh name in its folder and is renamed into
// place: a link standing where one goes is replaced, never written through. A folder of
// the icons' below folders.icons that is a link is refused before anything changes.
// Returns the line that says what it did.
expected<std::string, Error> install_program(const Installation& installation,
                                             const std::filesystem::path& running_executable);

// What an uninstall did. `summary`: one line, what was removed and what was kept.
// `left_behind`: one line for each thing of the program's that could not be removed and
// is still there: the uninstall failed. `warnings`: one line for each thing it could not
// check or tidy that leaves nothing it names behind (a default handler file it cannot
// read or rewrite names an entry that is gone, which the desktop passes over).
struct Uninstalled {
  std::string summary;
  std::vector<std::string> left_behind;
  std::vector<std::string> warnings;
};

// Removes the installed layout, the desktop entry, the icons, the autostart entry and
// the schemes' default handler; with `remove_data` the user's data and caches too. A
// step that fails does not stop the ones after it. A link in the place of one of these
// is removed itself, never what it names; nothing is removed through a link. Idempotent.
// An error only for a refusal, when nothing was removed.
expected<Uninstalled, Error> uninstall_program(const Installation& installation, bool remove_data);

}  // namespace velmor::install
