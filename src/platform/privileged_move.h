// What the backends run with administrator rights to put a new application bundle in
// the place of the installed one. The paths reach a fixed shell program as positional
// parameters, so no path is ever read as shell text:
//
//   /bin/sh -c <bundle_move_program> velmor-update <installed> <replacement> <identity>
//
// <identity> is the installed bundle's device and inode as this process sees them
// when it asks ("dev:ino"). GTK hands that argument list to pkexec as it is; macOS
// writes it as one command line for AppleScript's "do shell script ... with
// administrator privileges" (platform/mac/mac.privileged_move.h).
//
// The program refuses, leaving everything as it was, when the installed bundle's folder
// is writable by group or others, when either bundle is a link, or when the installed
// bundle is no longer the one of <identity>. Otherwise it copies the new bundle into a
// folder that only root may write, beside the installed one, gives the copy to root
// without group or other write, renames the installed one aside and the copy into its
// place, and removes the old one only after that; when the second rename fails, the
// first is undone. The replacement itself is left for its owner to remove. It exits 0
// when the new bundle is in place, non-zero (with a line on standard error) otherwise.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

extern const std::string_view bundle_move_program;

// The device and inode of `path` (not following a link) as "dev:ino", or "missing".
std::string bundle_identity(const std::filesystem::path& path);

// The argument list above, from "/bin/sh" on; the paths made absolute, the identity
// taken now.
std::vector<std::string> bundle_move_command(const std::filesystem::path& installed,
                                             const std::filesystem::path& replacement);

}  // namespace velmor::platform
