#include "updates/update_check.h"

#include <cstdlib>

#include "base/diagnostics.h"
#include "menu/main_window_script.h"
#include "base/run_on_main.h"
#include "shell/config.h"
#include "updates/curl_client.h"
#include "updates/update_install.h"

namespace velmor::updates {
namespace {

CurlClient::Options client_options() {
  CurlClient::Options options;
#if VELMOR_DEV_LOOPBACK
  // The development build reaches its port-less https hosts through the loopback dev
  // server, as its web view does; both variables or neither.
  const char* proxy = std::getenv("VELMOR_DEV_PROXY");
  const char* ca = std::getenv("VELMOR_DEV_CA");
  if (proxy && ca) {
    options.proxy = proxy;
    options.ca_file = ca;
  }
#endif
  return options;
}

}  // namespace

expected<HttpClient*, Error> app_http_client(platform::Application& app) {
  if (auto held = app.state<UpdateHttpClient>()) return held->client.get();
  auto client = CurlClient::create(client_options());
  if (!client) return unexpected(std::move(client).error());
  // Two first uses at once: one registration wins, the other client goes away unused.
  app.manage(std::make_shared<UpdateHttpClient>(UpdateHttpClient{std::move(*client)}));
  return app.state<UpdateHttpClient>()->client.get();
}

expected<Updater, UpdaterError> build_app_updater(platform::Application& app,
                                                  std::optional<std::chrono::milliseconds> limit) {
  const auto& plugins = app.context().plugin_settings;
  auto section = plugins.find(plugin_name);
  auto settings = read_settings(section == plugins.end() ? platform::Json() : *section);
  if (!settings) return unexpected(UpdaterError{UpdaterErrorKind::io, settings.error().message});
  auto http = app_http_client(app);
  if (!http) return unexpected(UpdaterError{UpdaterErrorKind::network, http.error().message});
  return build_updater(*settings, limit, RunningProgram{app.context().version, app.services().process}, **http);
}

std::string update_found_script(const std::string& version) {
  std::string literal = "null";
  try {
    literal = platform::Json(version).dump();
  } catch (const platform::Json::exception&) {
    // Not UTF-8: the page is told of an update without its version.
  }
  return "window.__velmorUpdateFound && window.__velmorUpdateFound(" + literal + ");";
}

void startup_update_check(platform::Application& app, rt::Runtime& runtime) {
  runtime.after(startup_check_delay, [&app] {
    auto updater = build_app_updater(app, check_time_limit);
    if (!updater) {
      diag("updater unavailable: " + updater.error().message);
      return;
    }
    // Once a launch: an install killed half-way in an earlier run may have left the
    // previous bundle beside this one, or folders nobody else will remove.
    sweep_interrupted_installs(app, updater->install_location);
    check_for_update(*updater, [&app](CheckOutcome outcome) {
      if (!outcome) {
        diag("update check failed: " + outcome.error().message);
      } else if (!*outcome) {
        diag("no update");
      } else {
        const std::string version = std::move((*outcome)->version);
        diag("update available: " + version);
        menu::eval_in_main_window(app, update_found_script(version));
      }
    });
  });
}

void check_command(platform::Application& app, rt::Runtime& runtime, platform::Responder responder) {
  runtime.spawn([&app, responder = std::move(responder)]() mutable {
    auto updater = build_app_updater(app, check_time_limit);
    if (!updater) return std::move(responder).fail(std::move(updater).error().message);
    check_for_update(*updater, [responder = std::move(responder)](CheckOutcome outcome) mutable {
      if (!outcome) return std::move(responder).fail(std::move(outcome).error().message);
      if (!*outcome) return std::move(responder).succeed(nullptr);
      std::move(responder).succeed(std::move((*outcome)->version));
    });
  });
}

}  // namespace velmor::updates
