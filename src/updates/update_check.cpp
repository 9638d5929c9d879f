/*
 * Asks for a newer release and reports the result, either to the log and the main window or to the
 * page call that asked. Both routes build their updater through build_app_updater and give
 * check_for_update a callback that tells three outcomes apart: an error, an empty value for
 * nothing newer, and the update itself.
 */
#include "updates/update_check.h"

#include "base/diagnostics.h"
#include "platform/page_api.h"
#include "shell/main_window_script.h"
#include "updates/update_install.h"

namespace velmor::updates {

expected<Updater, UpdaterError> build_app_updater(UpdateContext& context,
                                                  std::optional<std::chrono::milliseconds> limit) {
  auto http = context.http_client();
  if (!http) return unexpected(UpdaterError{UpdaterErrorKind::network, http.error().message});
  // The client stays the context's own, so the context must outlive the updater and its requests.
  return build_updater(context.settings(), limit, context.program(), **http);
}

void startup_update_check(UpdateContext& context) {
  context.runtime().after(startup_check_delay, [&context] {
    auto updater = build_app_updater(context, check_time_limit);
    if (!updater) {
      diag("updater unavailable: " + updater.error().message);
      return;
    }
    // Once a launch: an install killed half-way in an earlier run may have left the
    // previous bundle beside this one, or folders nobody else will remove.
    sweep_interrupted_installs(context, updater->install_location);
    // The updater is local to this task, so the callback captures only the context, which must
    // still exist when the answer arrives.
    check_for_update(*updater, [&context](CheckOutcome outcome) {
      if (!outcome) {
        diag("update check failed: " + outcome.error().message);
      } else if (!*outcome) {
        diag("no update");
      } else {
        const std::string version = std::move((*outcome)->version);
        diag("update available: " + version);
        shell::eval_in_main_window(context.windows(), platform::page_api::update_found_script(version));
      }
    });
  });
}

void check_command(UpdateContext& context, platform::Responder responder) {
  auto updater = build_app_updater(context, check_time_limit);
  if (!updater) return std::move(responder).fail(std::move(updater).error().message);
  // Each branch uses up the responder exactly once, hence the move into the callback and
  // `mutable`.
  check_for_update(*updater, [responder = std::move(responder)](CheckOutcome outcome) mutable {
    if (!outcome) return std::move(responder).fail(std::move(outcome).error().message);
    if (!*outcome) return std::move(responder).succeed(nullptr);
    std::move(responder).succeed(std::move((*outcome)->version));
  });
}

}  // namespace velmor::updates
