// The main window's downloads: which sources may download, under which name the save
// panel proposes them, that only a person's action starts one (one per action), that one
// save panel is open at a time, and that a file is saved over only when the person chose
// it.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/os_services.h"
#include "platform/window.h"
#include "shell/user_actions.h"

namespace velmor::shell {

// Whether a download from `source` may start: https with a host, or a blob whose
// origin is the web-app origin.
bool download_source_eligible(std::string_view source);

// The name a download is first proposed under: the last path component of the server's
// suggestion ("download" when it has none), in `folder`, numbered like "name (2).ext"
// when that is taken, so that the proposal overwrites nothing.
std::filesystem::path proposed_destination(const std::filesystem::path& folder, std::string_view suggested_name);

// Where a window's downloads are proposed and who confirms them: the user's Downloads
// folder (empty when the folders cannot be known) and the desktop's save panel.
struct DownloadPlace {
  std::filesystem::path folder;
  platform::SavePanel& save_panel;
};

// The download handler of the main window; one per window, for its save panel.
class DownloadPolicy {
 public:
  explicit DownloadPolicy(DownloadPlace place) : place_(std::move(place)) {}

  // Main thread. Refuses an ineligible source, a download that no person's action
  // started (the engine cannot tell which did: none did), a second one of an action and
  // one that comes while a save panel is open, each with a diagnostic line; otherwise
  // asks the save panel and, when the person confirms a path, lets the download go
  // there, replacing a regular file only once it completes.
  bool decide(platform::DownloadEvent& event);

 private:
  DownloadPlace place_;
  OneUsePerAction actions_;
  bool panel_open_ = false;
};

}  // namespace velmor::shell
