// One WebKitDownload of a window, translated for the program's download handler: the
// request goes to the handler before anything is written, and its completion is told.
#pragma once

#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "platform/backend.h"

namespace velmor::gtk {

// Follows `download` of the window `label` until it ends. `user_gesture`: the person's
// action that started the navigation it came from; nullopt when none did.
void follow_download(WebKitDownload* download, platform::BackendHost& host, std::string label,
                     platform::UserGesture user_gesture);

}  // namespace velmor::gtk
