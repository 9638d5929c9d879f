// Diagnostic lines on standard error: "[velmor] " + text + "\n", written with one
// write(2) so that lines from several threads never interleave. There is no log
// file and no level; callers pass the fixed texts of their subsystem.
#pragma once

#include <string_view>

namespace velmor {

void diag(std::string_view text);

}  // namespace velmor
