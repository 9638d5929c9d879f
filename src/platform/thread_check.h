// Thread contracts of the platform layer, checked rather than only written down:
// every method marked "main thread" calls check_main_thread(), which aborts with the
// method's name when it is reached from another thread.
#pragma once

#include <thread>

namespace velmor::platform {

// Records the calling thread as the main thread. Called once by the backend when the
// application is created; later calls from another thread abort.
void adopt_main_thread();

// Whether the calling thread is the recorded main thread (false before adoption).
bool on_main_thread();

// Aborts with a "[velmor] <where> called off the main thread" line when not on it.
void check_main_thread(const char* where);

}  // namespace velmor::platform
