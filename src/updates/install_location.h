// Which folder an update replaces, and the rule that keeps it from replacing anything
// else: the folder must have the shape of an installed program of this platform and
// must hold the very program that is running.
//
// macOS installs a bundle, "Velmor.app/Contents/MacOS/velmor". Linux installs a
// relocatable folder, "velmor/bin/velmor" beside lib/ and share/, which carries a
// marker file: without it a folder like /usr or a build tree would look the same.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/expected.h"
#include "platform/installed_layout.h"
#include "platform/os_services.h"
#include "updates/release_folder.h"
#include "updates/updater_error.h"

namespace velmor::updates {

// The program as it runs: the path the system gives for it and the file it was
// started from (nullopt when the system could not say; nothing is replaced then).
struct RunningFile {
  std::filesystem::path path;
  std::optional<platform::FileIdentity> identity;
};

// The install location for an executable: its folder, or the bundle for one inside an
// app bundle (".../Velmor.app/Contents/MacOS/velmor"), or the layout's root for one in
// a layout's bin folder ("<root>/bin/velmor"). Fails with the extract-path text when a
// level is missing. Pure path work: whether the place may be replaced is
// check_install_location's question.
expected<std::filesystem::path, UpdaterError> install_location_for(const std::filesystem::path& executable,
                                                                   InstalledShape shape);

// Whether an update may replace `location`: it has the shape (a ".app" folder with
// Contents/MacOS; a folder with the marker and a bin folder), the program file in it
// under the running program's name is the running program's file (same device and
// inode), and it holds nothing but the files its release lists (release_folder.h). An
// I/O error that says why not, otherwise.
expected<void, UpdaterError> check_install_location(const std::filesystem::path& location, InstalledShape shape,
                                                    const RunningFile& running);

// The running program as `process` reports it; fails only when its path is unknown.
expected<RunningFile, UpdaterError> running_file(platform::ProcessInfo& process);

}  // namespace velmor::updates
