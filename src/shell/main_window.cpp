/*
 * Creates the configured windows in order, giving each one copies of the shared navigation and
 * new-window handlers.
 */
#include "shell/main_window.h"

#include <memory>

#include "base/error.h"

namespace velmor::shell {

Status create_windows(platform::Windows& windows, const Config& config, platform::NavigationHandler navigation,
                      platform::NewWindowHandler new_window, const DownloadPlace& downloads) {
  for (const auto& definition : config.windows) {
    platform::WindowHandlers handlers;
    handlers.on_navigation = navigation;
    handlers.on_new_window = new_window;
    // Held by shared pointer, so copies of this handler use one policy, with one open-panel flag
    // and one list of used actions.
    handlers.on_download = [downloads = std::make_shared<DownloadPolicy>(downloads)](platform::DownloadEvent& event) {
      return downloads->decide(event);
    };
    VELMOR_TRY_STATUS(windows.create_window(definition, std::move(handlers)));
  }
  return {};
}

}  // namespace velmor::shell
