// Restart after the event loop: the backend is gone by the time the new program is
// started, so what the restart needs is kept here, for the process.
#pragma once

#include "base/error.h"

namespace velmor::gtk {

// When the backend is made: the path the process was started from, which names the
// installed program even after an update replaced the file.
void remember_restart_path();

// After the loop has ended for a restart: exec_restart_if_requested() starts the program
// again.
void request_restart_after_exit();

}  // namespace velmor::gtk
