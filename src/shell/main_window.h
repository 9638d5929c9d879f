// The main window: created once by the set-up routine from the window definition, with
// the navigation, new-window and download handlers attached. Nothing keeps a handle to
// it; everything looks it up by its label when it needs it.
#pragma once

#include "base/error.h"
#include "platform/application.h"
#include "shell/config.h"

namespace velmor::shell {

// Creates every window of the configuration, in order, with `navigation` and
// `new_window` and the download handler below. The first error ends the creation.
Status create_windows(platform::Application& app, const Config& config, platform::NavigationHandler navigation,
                      platform::NewWindowHandler new_window);

// Whether a download from `source` may start: https with a host, or a blob whose
// origin is the web-app origin.
bool download_source_eligible(std::string_view source);

// The download policy: refuses ineligible sources with a diagnostic line; on the main
// thread asks the save panel for the destination.
bool handle_download(platform::Application& app, platform::DownloadEvent& event);

}  // namespace velmor::shell
