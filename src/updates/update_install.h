// The page's velmor_update_install: a fresh check, the download, the verification, the
// install, and a restart into the new bundle. A successful install never answers the
// page: the application ends and starts again. Every failure answers with one message,
// "<step>: <error text>", also written to standard error as
// "[velmor] update install failed, <message>".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/page_call.h"
#include "updates/bundle_install.h"
#include "updates/update_context.h"
#include "updates/updater_error.h"

namespace velmor::updates {

// The step words of the failure messages.
inline constexpr std::string_view step_updater_unavailable = "updater unavailable";
inline constexpr std::string_view step_check = "check";
inline constexpr std::string_view step_download_or_install = "download or install";

// The whole message when the server no longer offers a newer release.
inline constexpr std::string_view update_went_away = "nothing to install: the update went away";

// The whole message for a call while an install runs: two installs at once could
// interleave their moves of the same bundle.
inline constexpr std::string_view install_already_running = "update in progress: another install is still running";

// What installs interrupted in earlier runs left beside `install_location` and in the
// installs' temporary folder, swept (bundle_install.h). Any thread but the main one.
void sweep_interrupted_installs(const UpdateContext& context, const std::filesystem::path& install_location);

// Main thread; once a process, when the main window has loaded its first page: the
// program has started, and the previous version that the update which started it kept
// is removed (start_watch.h), on a worker.
void note_started(UpdateContext& context);

// "<step>: <error text>", written to standard error after "update install failed, ".
// Returns the message.
std::string report_install_failure(std::string_view step, const UpdaterError& error);

// A runtime worker: the command table runs velmor_update_install as a task, and this,
// its body, runs in that task. Returns once the check is sent; answers `responder`
// later with the failure's message, or never, once the application has been asked to
// restart: the call is then kept unanswered until the process ends.
void install_command(UpdateContext& context, platform::Responder responder);

}  // namespace velmor::updates
