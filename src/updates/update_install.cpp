#include "updates/update_install.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/run_on_main.h"
#include "updates/download.h"
#include "updates/update_check.h"

namespace velmor::updates {
namespace {

// Whether an install runs.
struct InstallState {
  std::atomic<bool> running{false};
};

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

template <typename T>
std::shared_ptr<T> state_of(platform::Application& app, std::shared_ptr<T> fresh) {
  if (auto held = app.state<T>()) return held;
  // Two first uses at once: one registration wins, and both use it.
  app.manage(std::move(fresh));
  return app.state<T>();
}

// The one install that may run. Letting go of it lets the next one start, except
// after a success: the application is restarting, and no install may start any more.
class InstallTurn {
 public:
  static std::optional<InstallTurn> take(std::shared_ptr<InstallState> state) {
    bool idle = false;
    if (!state->running.compare_exchange_strong(idle, true)) return std::nullopt;
    return InstallTurn(std::move(state));
  }
  InstallTurn(InstallTurn&& other) noexcept : state_(std::move(other.state_)) {}
  InstallTurn& operator=(InstallTurn&&) = delete;
  ~InstallTurn() {
    if (state_) state_->running = false;
  }

  // Succeeded: the application restarts, and the turn is never given back.
  void keep() && { state_.reset(); }

 private:
  explicit InstallTurn(std::shared_ptr<InstallState> state) : state_(std::move(state)) {}
  std::shared_ptr<InstallState> state_;
};

void answer_failure(platform::Responder responder, std::string message) {
  std::move(responder).fail(std::move(message));
}

BundleInstall install_for(platform::Application& app, const AvailableUpdate& update) {
  auto place = state_of(app, std::make_shared<UpdateInstallPlace>(UpdateInstallPlace{std::nullopt, nullptr}));
  BundleInstall install;
  install.temporary_folder = place->temporary_folder.value_or(
      temporary_folder(platform::process_environment(), update.install_location, update.installed_shape));
  install.moves = place->moves;
  install.move_as_administrator = [&app](const std::filesystem::path& extracted,
                                         const std::filesystem::path& installed) -> Status {
    auto moved = rt::run_on_main_and_wait(
        app, [&app, &extracted, &installed] { return app.services().privileged_mover.move_into_place(installed, extracted); });
    if (!moved) return fail("the application is quitting");
    return *moved;
  };
  return install;
}

// The verification and the install block for seconds: they run on the runtime, and are
// handed there through the main thread. A download can end while the application
// quits, after the runtime has gone; the main thread's queue is closed before that, so
// the hand-over is then refused rather than reaching a runtime that no longer exists.
BlockingTaskRunner runtime_via_main(platform::Application& app, rt::Runtime& runtime) {
  return [&app, &runtime](OnceFunction<void()> task) {
    return app.post([&runtime, task = std::move(task)]() mutable { runtime.spawn(std::move(task)); });
  };
}

void download_and_restart(platform::Application& app, rt::Runtime& runtime, InstallTurn turn,
                          platform::Responder responder, const AvailableUpdate& update, HttpClient& http) {
  download_and_install(
      update, http, runtime_via_main(app, runtime), install_for(app, update), DownloadCallbacks{},
      [&app, turn = std::move(turn), responder = std::move(responder)](expected<void, UpdaterError> installed) mutable {
        if (!installed) return answer_failure(std::move(responder), report_install_failure(step_download_or_install, installed.error()));
        std::move(turn).keep();
        keep_unanswered(std::move(responder));
        (void)rt::run_on_main(app, [&app] { app.restart(); });
      });
}

}  // namespace

std::string report_install_failure(std::string_view step, const UpdaterError& error) {
  std::string message = std::string(step) + ": " + error.message;
  diag("update install failed, " + message);
  return message;
}

void install_command(platform::Application& app, rt::Runtime& runtime, platform::Responder responder) {
  runtime.spawn([&app, &runtime, responder = std::move(responder)]() mutable {
    auto turn = InstallTurn::take(state_of(app, std::make_shared<InstallState>()));
    if (!turn) {
      diag("update install failed, " + std::string(install_already_running));
      return answer_failure(std::move(responder), std::string(install_already_running));
    }
    auto updater = build_app_updater(app, std::nullopt);
    if (!updater) return answer_failure(std::move(responder), report_install_failure(step_updater_unavailable, updater.error()));
    updater->low_speed_limit = install_low_speed_limit;
    HttpClient& http = *updater->http;
    check_for_update(*updater, [&app, &runtime, &http, turn = std::move(*turn),
                                responder = std::move(responder)](CheckOutcome outcome) mutable {
      if (!outcome) return answer_failure(std::move(responder), report_install_failure(step_check, outcome.error()));
      if (!*outcome) {
        diag("update install failed, " + std::string(update_went_away));
        return answer_failure(std::move(responder), std::string(update_went_away));
      }
      download_and_restart(app, runtime, std::move(turn), std::move(responder), **outcome, http);
    });
  });
}

}  // namespace velmor::updates
