// The page commands' bodies, every one attached here, row by row of the command table
// (shell/commands.h): the page bridge's own, the login item's, the updater's and the
// alerts'. A row without a body would answer "unknown command"; the start-up tests call
// every row to see that none does.
#pragma once

#include "base/runtime.h"
#include "bridge/dispatcher.h"

namespace velmor {

// Task commands run on `runtime`, which must outlive every call.
bridge::Dispatcher page_command_dispatcher(rt::Runtime& runtime);

}  // namespace velmor
