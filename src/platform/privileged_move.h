// What the backends run with administrator rights to put a new application bundle in
// the place of the installed one. Both paths reach a fixed shell program as
// positional parameters, so no path is ever read as shell text:
//
//   /bin/sh -c <bundle_move_program> velmor-update <installed> <replacement>
//
// GTK hands that argument list to pkexec as it is; macOS writes it as one command line
// for AppleScript's "do shell script ... with administrator privileges", each argument
// quoted for the shell and the whole quoted for the script (administrator_script).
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

// `text` as one argument of a POSIX shell command line: in single quotes, each single
// quote written as '\''.
std::string shell_quoted(std::string_view text);

// `text` as an AppleScript string literal: in double quotes, with backslash, double
// quote, line feed, carriage return and tab escaped.
std::string applescript_literal(std::string_view text);

// The AppleScript source that runs bundle_move_command with administrator rights.
std::string administrator_script(const std::filesystem::path& installed, const std::filesystem::path& replacement);

}  // namespace velmor::platform
