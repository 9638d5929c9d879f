#include "shell/main_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "base/url.h"
#include "base/utf8.h"
#include "platform/os_services.h"
#include "shell/web_app.h"

namespace velmor::shell {

Status create_windows(platform::Application& app, const Config& config, platform::NavigationHandler navigation,
                      platform::NewWindowHandler new_window) {
  for (const auto& definition : config.windows) {
    platform::WindowHandlers handlers;
    handlers.on_navigation = navigation;
    handlers.on_new_window = new_window;
    handlers.on_download = [&app](platform::DownloadEvent& event) { return handle_download(app, event); };
    auto window = app.create_window(definition, std::move(handlers));
    if (!window) return unexpected(std::move(window).error());
  }
  return {};
}

bool download_source_eligible(std::string_view source) {
  auto address = url::parse(source);
  if (!address) return false;
  if (address->scheme() == "https") return address->host() && !address->host()->empty();
  if (address->scheme() == "blob") {
    auto origin = url::parse(address->pathname());
    return origin && is_web_app_origin(*origin);
  }
  return false;
}

bool handle_download(platform::Application& app, platform::DownloadEvent& event) {
  if (event.kind == platform::DownloadEvent::Kind::finished) return true;
  if (!download_source_eligible(event.source)) {
    diag("refused a download");
    return false;
  }
  std::string name = lossy_utf8(event.destination.filename().native());
  if (name.empty()) name = "download";

  // A modal panel can only run on the main thread; elsewhere the web view's own
  // destination stands.
  if (!app.is_main_thread()) return true;

  auto chosen = app.services().save_panel.choose_destination(name);
  if (!chosen) return false;
  if (chosen->empty() || chosen->front() != '/') return false;

  // Saving over a file replaces it; a folder (or a link, which is not followed) stays.
  struct stat st {};
  if (::lstat(chosen->c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(chosen->c_str());

  event.destination = *chosen;
  return true;
}

}  // namespace velmor::shell
