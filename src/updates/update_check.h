// The update check: the silent one a few seconds after launch, and the page's
// velmor_update_check command. Both build a fresh updater from the application's
// settings, ask the update servers once, and keep nothing afterwards.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "platform/application.h"
#include "updates/http.h"
#include "updates/updater.h"

namespace velmor::updates {

using namespace std::chrono_literals;

inline constexpr rt::Duration startup_check_delay = 4s;
inline constexpr std::chrono::milliseconds check_time_limit = 30s;

// The application's HTTP client for update requests, kept as managed state so that it
// lives exactly as long as the application. Made on first use (libcurl; in the dev build
// it goes through VELMOR_DEV_PROXY and trusts VELMOR_DEV_CA when both are set); tests
// register their own first.
struct UpdateHttpClient {
  std::unique_ptr<HttpClient> client;
};
expected<HttpClient*, Error> app_http_client(platform::Application& app);

// build_updater() for this application: its "updater" settings, its version, its
// executable, its HTTP client.
expected<Updater, UpdaterError> build_app_updater(platform::Application& app,
                                                  std::optional<std::chrono::milliseconds> limit);

// The page script that hands `version` to window.__velmorUpdateFound, if the page has one.
std::string update_found_script(const std::string& version);

// Any thread; returns at once. After startup_check_delay on the runtime's timer, checks
// once and writes the outcome to standard error; a newer release is also handed to the
// main window's page. No retry.
void startup_update_check(platform::Application& app, rt::Runtime& runtime);

// Any thread; returns at once. The body of velmor_update_check: answers `responder`
// with the new version as a string, null when nothing newer is offered, or the
// failure's text.
void check_command(platform::Application& app, rt::Runtime& runtime, platform::Responder responder);

}  // namespace velmor::updates
