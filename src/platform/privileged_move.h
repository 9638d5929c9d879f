// What the backends run with administrator rights to put a new application bundle in
// the place of the installed one. Both paths reach a fixed shell program as
// positional parameters, so no path is ever read as shell text:
//
//   /bin/sh -c <bundle_move_program> velmor-update <installed> <replacement>
//
// GTK hands that argument list to pkexec as it is; macOS writes it as one command line
// for AppleScript's "do shell script ... with administrator privileges"
// (platform/mac/mac.privileged_move.h).
//
// The program keeps the installed bundle until the new one is in its place: it moves
// the new bundle next to the installed one first (a copy when it lies on another
// volume), then renames the installed one aside and the new one into its place, and
// removes the old one only after that. When the second rename fails, the first is
// undone. It exits 0 when the new bundle is in place, non-zero otherwise.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

extern const std::string_view bundle_move_program;

// The argument list above, from "/bin/sh" on.
std::vector<std::string> bundle_move_command(const std::filesystem::path& installed,
                                             const std::filesystem::path& replacement);

}  // namespace velmor::platform
