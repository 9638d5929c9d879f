// Thread contracts of the platform layer, checked rather than only written down:
// every method marked "main thread" calls check_main_thread(), which aborts with the
// method's name when it is reached from another thread.
//
// The main thread's identity itself lives in base/main_thread.h, one record for the
// whole process, so that base (rt::run_on_main_and_wait), these checks and every
// backend's is_main_thread() agree on it. These are the same functions, under the
// platform layer's names.
#pragma once

#include "base/main_thread.h"

namespace velmor::platform {

// Records the calling thread as the main thread. Called once by the backend when the
// application is created; later calls from another thread abort.
using velmor::adopt_main_thread;

// Whether the calling thread is the recorded main thread (false before adoption).
using velmor::on_main_thread;

// Aborts with a "[velmor] <where> called off the main thread" line when not on it.
using velmor::check_main_thread;

}  // namespace velmor::platform
