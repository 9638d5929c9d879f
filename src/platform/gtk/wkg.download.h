// One WebKitDownload of a window, translated for the program's download handler: the
// request goes to the handler before anything is written, and its completion is told.
#pragma once

#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "platform/backend.h"

namespace velmor::gtk {

// Follows `download` of the window `label` until it ends. `user_gesture`: whether a
// person's action started it, when the navigation that led to it told.
void follow_download(WebKitDownload* download, platform::BackendHost& host, std::string label,
                     std::optional<bool> user_gesture);

}  // namespace velmor::gtk
