// The update check: the silent one a few seconds after launch, and the page's
// velmor_update_check command. Both build a fresh updater from the settings, ask the
// update servers once, and keep nothing afterwards.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/page_call.h"
#include "updates/update_context.h"
#include "updates/updater.h"

namespace velmor::updates {

using namespace std::chrono_literals;

inline constexpr rt::Duration startup_check_delay = 4s;
inline constexpr std::chrono::milliseconds check_time_limit = 30s;

// build_updater() for this program: the settings, the version, the executable, the
// context's HTTP client.
expected<Updater, UpdaterError> build_app_updater(UpdateContext& context,
                                                  std::optional<std::chrono::milliseconds> limit);

// Any thread; returns at once. After startup_check_delay on the runtime's timer, checks
// once and writes the outcome to standard error; a newer release is also handed to the
// main window's page. No retry. Start-up calls it once the main window has loaded its
// first page.
void startup_update_check(UpdateContext& context);

// A runtime worker: the command table runs velmor_update_check as a task, and this, its
// body, runs in that task (making the HTTP client the first time may take a moment).
// Returns once the request is sent; answers `responder` from the HTTP client's thread
// with the new version as a string, null when nothing newer is offered, or the
// failure's text.
void check_command(UpdateContext& context, platform::Responder responder);

}  // namespace velmor::updates
