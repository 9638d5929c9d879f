// The administrator's move on macOS: the argument list of platform/privileged_move.h as
// one command line for AppleScript's "do shell script ... with administrator
// privileges", each argument quoted for the shell and the whole quoted for the script.
// Plain C++, so its quoting is tested on every desktop.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmor::platform::mac {

// `text` as one argument of a POSIX shell command line: in single quotes, each single
// quote written as '\''.
std::string shell_quoted(std::string_view text);

// `text` as an AppleScript string literal: in double quotes, with backslash, double
// quote, line feed, carriage return and tab escaped.
std::string applescript_literal(std::string_view text);

// The AppleScript source that runs bundle_move_command with administrator rights.
std::string administrator_script(const std::filesystem::path& installed, const std::filesystem::path& replacement);

}  // namespace velmor::platform::mac
