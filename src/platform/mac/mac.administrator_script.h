// A privileged command on macOS: the program and its arguments as one command line for
// AppleScript's "do shell script ... with administrator privileges", each quoted for
// the shell and the whole quoted for the script, so that no path or argument is ever
// read as shell text. Plain C++, so its quoting is tested on every desktop.
#pragma once

#include <string>
#include <string_view>

#include "platform/os_services.h"

namespace velmor::platform::mac {

// `text` as one argument of a POSIX shell command line: in single quotes, each single
// quote written as '\''.
std::string shell_quoted(std::string_view text);

// `text` as an AppleScript string literal: in double quotes, with backslash, double
// quote, line feed, carriage return and tab escaped.
std::string applescript_literal(std::string_view text);

// The AppleScript source that runs `command` with administrator rights.
std::string administrator_script(const PrivilegedCommand& command);

}  // namespace velmor::platform::mac
