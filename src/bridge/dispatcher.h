// The command dispatcher: every page call that passed the permission check arrives here,
// is matched against the command table, has its arguments read and is answered once,
// inline or from a task on the runtime.
#pragma once

#include <functional>
#include <string>

#include "base/runtime.h"
#include "platform/application.h"

namespace velmor::bridge {

using platform::Reply;

// Returns whether the call was handled. A name outside the table (or whose body does not
// exist in this build) is not handled and not answered; every handled call is answered
// exactly once.
bool dispatch(platform::Application& app, rt::Runtime& runtime, platform::PageCall& call);

// Moves `call` into a task on `runtime` that runs `body` and replies with its result. A
// body that throws is answered with `fault_message`, so the page always gets one reply.
void run_as_task(rt::Runtime& runtime, platform::PageCall& call, std::function<Reply(platform::PageCall&)> body,
                 std::string fault_message);

// The caller check of the alert listener: the main window, showing a page on the web-app
// origin without user info.
bool caller_shows_web_app(const platform::PageCall& call);

// The two window commands, for pages that draw their own title bar.
Reply window_drag(platform::Application& app, const platform::PageCall& call);
Reply window_zoom(platform::Application& app, const platform::PageCall& call);

}  // namespace velmor::bridge
