// Native-to-page calls: a script evaluated in the main window's page. The scripts come
// from platform/page_api.h and call only what the page itself defines, so a page
// without the function is left alone.
#pragma once

#include <string>

#include "platform/app_views.h"

namespace velmor::shell {

// Any thread; from another thread the request is handed to the main thread and not
// waited for. Evaluates `script` in the main window's page without showing or focusing
// the window. A missing window and any failure are ignored.
void eval_in_main_window(platform::Windows& windows, std::string script);

// As above, but first shows the main window, then gives it focus. A failure of any of
// the three steps is ignored and the next step is still taken.
void focus_and_eval_in_main_window(platform::Windows& windows, std::string script);

}  // namespace velmor::shell
