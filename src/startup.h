// Process start: purge the network cache once, assemble the application on the window
// shell, build the configuration, build the application object, give each subsystem
// what it uses of it, set up the push alerts and hand the main thread to the event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alerts/push_alerts.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "bridge/auth_callback_state.h"
#include "menu/login_item.h"
#include "platform/application.h"
#include "platform/backend.h"
#include "shell/config.h"
#include "updates/http.h"
#include "updates/update_context.h"

namespace velmor {

struct StartupOptions {
  // Clock of the asynchronous runtime (the system clock when null); must outlive the program.
  rt::Clock* clock = nullptr;
  // Tests: a runtime without threads that the test drives.
  bool manual_runtime = false;
  // Worker threads of the runtime; 0 for the runtime's default.
  unsigned workers = 0;
  // Development builds: sees every page call that passed the permission check, before
  // the dispatcher does (the end-to-end tests' record of who reached it).
  std::function<void(const platform::PageCall&)> observe_dispatch;
  // Tests and the development build: what replaces the updater's network and install
  // place, each seam's user named there; empty in the shipped program.
  updates::UpdateSeams update_seams;
};

// The assembled program: the application on the window shell, its configuration, the
// asynchronous runtime that runs its tasks, and what each subsystem is given of them.
class Velmor {
 public:
  // Start-up up to the event loop (main thread). A fatal start-up error has already been
  // reported on standard error; the value is then the process's exit status.
  static expected<std::unique_ptr<Velmor>, int> start(std::unique_ptr<platform::Backend> backend,
                                                      StartupOptions options);
  // Stops the runtime (its tasks reach the application) before the application goes.
  ~Velmor();

  // Enters the event loop with the run-event handler; returns the exit status.
  int run();

  platform::Application& app() { return *app_; }
  rt::Runtime& runtime() { return *runtime_; }
  const shell::Config& config() const { return *config_; }

  // What the subsystems share, for tests to look at.
  bridge::AuthCallbackState& auth_callbacks();
  menu::OpenAtLoginItem& open_at_login();
  const std::shared_ptr<alerts::PushAlerts>& push_alerts();

 private:
  Velmor() = default;
  struct Subsystems;
  void attach_hooks(platform::ApplicationBuilder& builder,
                    std::function<void(const platform::PageCall&)> observe_dispatch);
  // The set-up routine: once, when the loop is ready.
  Status set_up();
  void on_page_load(platform::Window& window, const platform::PageLoad& load);

  std::shared_ptr<const shell::Config> config_;
  std::unique_ptr<rt::Runtime> runtime_;
  std::unique_ptr<platform::Application> app_;
  std::unique_ptr<Subsystems> subsystems_;
};

// Runs `job` on a short-lived thread with a stack of at least 8 MiB and waits for it.
// Fails with "unable to create thread with 8MiB stack".
Status run_on_large_stack(std::function<void()> job);

// Builds the configuration with run_on_large_stack. Fails with the texts of the two fatal
// cases (thread creation, construction).
expected<shell::Config, std::string> build_config_on_large_stack();

}  // namespace velmor
