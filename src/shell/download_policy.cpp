#include "shell/download_policy.h"

#include <sys/stat.h>

#include <string>

#include "base/diagnostics.h"
#include "base/url.h"
#include "base/utf8.h"
#include "platform/os_services.h"
#include "platform/thread_check.h"
#include "shell/web_app.h"

namespace velmor::shell {

namespace fs = std::filesystem;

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

fs::path proposed_destination(const fs::path& folder, std::string_view suggested_name) {
  // The suggestion comes from the server: keep only its last path component.
  std::string name = fs::path(std::string(suggested_name)).filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  auto candidate = folder / name;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  const auto stem = fs::path(name).stem().string();
  const auto ext = fs::path(name).extension().string();
  for (int n = 2; n < 10000; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return folder / name;
}

namespace {

// Whether something is at `path` and is a regular file; a link is not followed.
bool regular_file_at(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool DownloadPolicy::decide(platform::DownloadEvent& event) {
  if (event.kind == platform::DownloadEvent::Kind::finished) return true;
  // The save panel is modal and the download's answer waits for it: only the main
  // thread can hold both, so any other caller is a broken contract, not a case.
  platform::check_main_thread("shell::DownloadPolicy::decide");
  if (!download_source_eligible(event.source)) {
    diag("refused a download");
    return false;
  }
  // A page cannot start downloads on its own: each opens a panel the person must answer.
  if (!actions_.admit(event.user_gesture, "download")) return false;
  // The panel runs the main loop while it waits, so a second request can arrive now;
  // panels must not stack.
  if (panel_open_) {
    diag("refused a download while a save panel is open");
    return false;
  }

  const auto proposal = proposed_destination(place_.folder, event.suggested_name);
  std::string name = lossy_utf8(proposal.filename().native());
  if (name.empty()) name = "download";

  panel_open_ = true;
  auto chosen = place_.save_panel.choose_destination(name);
  panel_open_ = false;
  if (!chosen) return false;
  if (chosen->empty() || chosen->front() != '/') return false;

  // Saving over a file replaces it, but only with a complete download: until then the
  // person's file stays as it is. A folder or a link at the path is never replaced.
  event.destination = *chosen;
  event.replace_existing = regular_file_at(*chosen);
  return true;
}

}  // namespace velmor::shell
