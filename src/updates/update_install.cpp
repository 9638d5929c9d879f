#include "updates/update_install.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/run_on_main.h"
#include "updates/download.h"
#include "updates/start_watch.h"
#include "updates/update_check.h"

namespace velmor::updates {
namespace {

// The call of an install that succeeded is never answered. Its responder must outlive
// the application, whose end drops everything it holds, and a dropped responder
// answers its page that the call ended without an answer. So it is kept here until
// the process ends or the restart replaces it.
void keep_unanswered(platform::Responder responder) {
  static std::mutex mutex;
  static auto* kept = new std::vector<platform::Responder>();  // never destroyed
  std::lock_guard lock(mutex);
  kept->push_back(std::move(responder));
}

// The one install that may run. Letting go of it lets the next one start, except
// after a success: the application is restarting, and no install may start any more.
class InstallTurn {
 public:
  static std::optional<InstallTurn> take(std::atomic<bool>& running) {
    bool idle = false;
    if (!running.compare_exchange_strong(idle, true)) return std::nullopt;
    return InstallTurn(running);
  }
  InstallTurn(InstallTurn&& other) noexcept : running_(std::exchange(other.running_, nullptr)) {}
  InstallTurn& operator=(InstallTurn&&) = delete;
  ~InstallTurn() {
    if (running_) *running_ = false;
  }

  // Succeeded: the application restarts, and the turn is never given back.
  void keep() && { running_ = nullptr; }

 private:
  explicit InstallTurn(std::atomic<bool>& running) : running_(&running) {}
  std::atomic<bool>* running_;
};

void answer_failure(platform::Responder responder, std::string message) {
  std::move(responder).fail(std::move(message));
}

BundleInstall install_for(const UpdateContext& context) {
  const UpdateInstallPlace& place = context.install_place();
  BundleInstall install;
  install.temporary_folder = place.temporary_folder;
  install.moves = place.moves;
  install.run_as_administrator = [&context](const platform::PrivilegedCommand& command) -> Status {
    auto ran = rt::run_on_main_and_wait(context.windows(),
                                        [&context, &command] { return context.privileged_runner().run(command); });
    if (!ran) return fail("the application is quitting");
    return *ran;
  };
  install.check_helper = place.check_helper;
  return install;
}

// The verification and the install block for seconds: they run on the runtime, and are
// handed there through the main thread. A download can end while the application
// quits, after the runtime has gone; the main thread's queue is closed before that, so
// the hand-over is then refused rather than reaching a runtime that no longer exists.
BlockingTaskRunner runtime_via_main(const UpdateContext& context) {
  return [&context](OnceFunction<void()> task) {
    return context.windows().post(
        [&context, task = std::move(task)]() mutable { context.runtime().spawn(std::move(task)); });
  };
}

// The previous version stays in its backup until the new one has started; a watch of
// its own puts it back should the new one not start (start_watch.h). Without a watch
// the new program is started all the same, as before there was a way back, and
// removes the backup once it runs.
void watch_the_start(const AvailableUpdate& update, const InstalledRelease& installed, const WatchStarter& start) {
  if (installed.previous_backup.empty()) return;
  const StartWatch watch{update.install_location, installed.previous_backup,
                         update.running.path.lexically_relative(update.install_location), ::getpid()};
  if (auto started = start(watch); !started) diag("update install: " + started.error().message);
}

void download_and_restart(const UpdateContext& context, InstallTurn turn, platform::Responder responder,
                          const AvailableUpdate& update, HttpClient& http) {
  download_and_install(
      update, http, runtime_via_main(context), install_for(context), DownloadCallbacks{},
      [&context, turn = std::move(turn), responder = std::move(responder),
       update](expected<InstalledRelease, UpdaterError> installed) mutable {
        if (!installed) return answer_failure(std::move(responder), report_install_failure(step_download_or_install, installed.error()));
        watch_the_start(update, *installed, context.install_place().start_watch);
        std::move(turn).keep();
        keep_unanswered(std::move(responder));
        (void)rt::run_on_main(context.windows(), [&context] { context.restart(); });
      });
}

}  // namespace

void sweep_interrupted_installs(const UpdateContext& context, const std::filesystem::path& install_location) {
  sweep_interrupted_installs(install_location, context.install_place().temporary_folder);
}

void note_started(UpdateContext& context) {
  if (context.started_noted.exchange(true)) return;
  context.runtime().spawn([&context] {
    auto running = running_file(context.program().process);
    if (!running) return;
    auto location = install_location_for(running->path, this_platform_shape);
    if (location) confirm_started(*location);
  });
}

std::string report_install_failure(std::string_view step, const UpdaterError& error) {
  std::string message = std::string(step) + ": " + error.message;
  diag("update install failed, " + message);
  return message;
}

void install_command(UpdateContext& context, platform::Responder responder) {
  auto turn = InstallTurn::take(context.install_running);
  if (!turn) {
    diag("update install failed, " + std::string(install_already_running));
    return answer_failure(std::move(responder), std::string(install_already_running));
  }
  auto updater = build_app_updater(context, std::nullopt);
  if (!updater) return answer_failure(std::move(responder), report_install_failure(step_updater_unavailable, updater.error()));
  updater->low_speed_limit = install_low_speed_limit;
  HttpClient& http = *updater->http;
  check_for_update(*updater, [&context, &http, turn = std::move(*turn),
                              responder = std::move(responder)](CheckOutcome outcome) mutable {
    if (!outcome) return answer_failure(std::move(responder), report_install_failure(step_check, outcome.error()));
    if (!*outcome) {
      diag("update install failed, " + std::string(update_went_away));
      return answer_failure(std::move(responder), std::string(update_went_away));
    }
    download_and_restart(context, std::move(turn), std::move(responder), **outcome, http);
  });
}

}  // namespace velmor::updates
