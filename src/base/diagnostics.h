// Diagnostic lines on standard error: "[velmor] " + text + "\n", written with one
// write(2) so that lines from several threads never interleave. There is no log
// file and no level; callers pass the fixed texts of their subsystem.
//
// Texts often carry what others wrote (a server's reason phrase, a file name), and a
// terminal reads control characters in them as commands: every line is made printable
// first (printable_line).
#pragma once

#include <string>
#include <string_view>

namespace velmor {

void diag(std::string_view text);

// `text` with control characters (C0, DEL, and C1 written as UTF-8) and bytes that are
// no UTF-8 written as "\xNN" (C1: "\u00NN"); a backslash stays as it is.
std::string printable_line(std::string_view text);

}  // namespace velmor
