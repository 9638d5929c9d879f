// The local origin's scheme on the default web context: each request the engine makes
// of it is answered by the program's `BackendHost::serve_local`.
#pragma once

#include "platform/backend.h"

namespace velmor::gtk {

// Registers the local origin's scheme on the default web context, answered by
// `host.serve_local`. Once per process; a later call only replaces the host.
void register_local_scheme(platform::BackendHost* host);

}  // namespace velmor::gtk
