// The main window: created once by the set-up routine from the window definition, with
// the navigation, new-window and download handlers attached. Nothing keeps a handle to
// it; everything looks it up by its label when it needs it.
#pragma once

#include "base/error.h"
#include "platform/app_views.h"
#include "shell/config.h"
#include "shell/download_policy.h"

namespace velmor::shell {

// Creates every window of the configuration, in order, with `navigation` and
// `new_window` and a download handler of its own for `downloads`. The first error ends
// the creation.
Status create_windows(platform::Windows& windows, const Config& config, platform::NavigationHandler navigation,
                      platform::NewWindowHandler new_window, const DownloadPlace& downloads);

}  // namespace velmor::shell
