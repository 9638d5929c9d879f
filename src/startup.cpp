#include "startup.h"

#include <pthread.h>

#include <exception>

#include "alerts/routing.h"
#include "alerts/setup.h"
#include "base/diagnostics.h"
#include "bridge/deep_links.h"
#include "bridge/dispatcher.h"
#include "bridge/navigation_policy.h"
#include "cache_purge.h"
#include "menu/app_menu.h"
#include "page_commands.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/page_recovery.h"
#include "shell/shell_object.h"
#include "updates/update_check.h"
#include "updates/update_install.h"

namespace velmor {

namespace {

constexpr const char* context_failed = "the generated application context failed during creation";
// A configuration that cannot be built is a fault of the build itself, not of this
// machine; launchers and the tests tell the two apart by this status.
constexpr int context_failed_exit_status = 101;
constexpr int start_failed_exit_status = 1;

void* run_job(void* job) {
  (*static_cast<std::function<void()>*>(job))();
  return nullptr;
}

}  // namespace

Status run_on_large_stack(std::function<void()> job) {
  constexpr const char* no_thread = "unable to create thread with 8MiB stack";
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail(no_thread);
  const bool sized = pthread_attr_setstacksize(&attr, size_t{8} << 20) == 0;
  pthread_t thread;
  const bool created = sized && pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return fail(no_thread);
  pthread_join(thread, nullptr);
  return {};
}

expected<shell::Config, std::string> build_config_on_large_stack() {
  expected<shell::Config, std::string> result = unexpected(std::string(context_failed));
  auto ran = run_on_large_stack([&result] {
    try {
      auto config = shell::build_config();
      if (config) result = std::move(*config);
      else result = unexpected(std::string(context_failed) + ": " + config.error().message);
    } catch (const std::exception& e) {
      result = unexpected(std::string(context_failed) + ": " + e.what());
    } catch (...) {
      // Already the plain failure text; nothing may escape the thread.
    }
  });
  if (!ran) return unexpected(ran.error().message);
  return result;
}

namespace {
// Where the device's Web Push keys are kept: the user's data folder; none without one.
std::filesystem::path keys_folder(platform::Application& app) {
  const std::optional<platform::Folders> folders = app.backend().folders();
  return folders ? folders->data_folder : std::filesystem::path();
}
}  // namespace

// What each subsystem is given, made once the application exists. The hooks reach the
// subsystems through here; none of them sees the whole application.
struct Velmor::Subsystems {
  Subsystems(Velmor& program, platform::Application& app, updates::Settings update_settings, StartupOptions& options)
      : menu{app, app.services().login_items, open_at_login, app},
        push(std::make_shared<alerts::PushAlerts>(app, app.services().alerts, program.runtime(), keys_folder(app))),
        updates(updates::UpdateContext::Inputs{
            .settings = std::move(update_settings),
            .version = app.context().version,
            .process = app.services().process,
            .windows = app,
            .runtime = program.runtime(),
            .privileged_runner = app.services().privileged_runner,
            .restart = [&app] { app.restart(); },
            .seams = std::move(options.update_seams),
        }),
        recovery(shell::PageRecovery::create(program.runtime(), app, shell::PageRecovery::Timing{})),
        dispatcher(page_command_dispatcher(PageCommandTargets{
            program.runtime(), app, app.services().browser, auth_callbacks, menu, updates, push})) {}

  bridge::AuthCallbackState auth_callbacks;
  menu::OpenAtLoginItem open_at_login;
  menu::MenuContext menu;
  std::shared_ptr<alerts::PushAlerts> push;
  updates::UpdateContext updates;
  std::shared_ptr<shell::PageRecovery> recovery;
  bridge::Dispatcher dispatcher;
  bool first_page_loaded = false;  // the main window's first page has finished loading
};

namespace {

std::unique_ptr<rt::Runtime> make_runtime(const StartupOptions& options) {
  rt::Clock& clock = options.clock ? *options.clock : rt::system_clock();
  if (options.manual_runtime) return std::unique_ptr<rt::Runtime>(new rt::Runtime(rt::Runtime::create_manual(clock)));
  return std::make_unique<rt::Runtime>(clock, options.workers ? options.workers : rt::Runtime::default_workers());
}

}  // namespace

expected<std::unique_ptr<Velmor>, int> Velmor::start(std::unique_ptr<platform::Backend> backend,
                                                     StartupOptions options) {
  std::unique_ptr<Velmor> self(new Velmor());
  self->runtime_ = make_runtime(options);
  purge_network_cache_once(backend->folders());

  auto config = build_config_on_large_stack();
  if (!config) {
    diag(config.error());
    return unexpected(context_failed_exit_status);
  }
  self->config_ = std::make_shared<const shell::Config>(std::move(*config));
  // Read once, here: refused settings stop the start before any window exists.
  auto update_settings = updates::read_settings(self->config_->updater);
  if (!update_settings) {
    diag("error while building the Velmor app: " + update_settings.error().message);
    return unexpected(start_failed_exit_status);
  }

  platform::ApplicationBuilder builder(std::move(backend));
  self->attach_hooks(builder, std::move(options.observe_dispatch));
  auto app = builder.build(shell::window_shell_context(*self->config_));
  if (!app) {
    diag("error while building the Velmor app: " + app.error().message);
    return unexpected(start_failed_exit_status);
  }
  self->app_ = std::move(*app);
  self->subsystems_ = std::make_unique<Subsystems>(*self, *self->app_, std::move(*update_settings), options);
  // Alerts never stop the start: without them the rest works as before. A launch that
  // only hands its links to the running instance has none to set up, nor to report.
  if (!self->app_->backend().hands_over()) alerts::setup_push_alerts(self->subsystems_->push);
  return self;
}

// The hooks run only once the application is built and its parts are made.
void Velmor::attach_hooks(platform::ApplicationBuilder& builder,
                          std::function<void(const platform::PageCall&)> observe_dispatch) {
  builder.on_page_call([this, observe = std::move(observe_dispatch)](platform::PageCall& call) {
    if (observe) observe(call);
    return subsystems_->dispatcher.dispatch(call);
  });
  builder.on_window_event([this](platform::Window& window, platform::WindowEvent& event) {
    shell::hide_instead_of_closing(window, event);
    if (event.kind == platform::WindowEvent::Kind::focus_changed && event.focused) {
      menu::refresh_login_item_check(subsystems_->menu);
    }
  });
  builder.setup([this] { return set_up(); });
  builder.on_page_load([this](platform::Window& window, const platform::PageLoad& load) { on_page_load(window, load); });
  builder.on_page_fault([this](platform::Window& window, const platform::PageFault& fault) {
    return subsystems_->recovery->on_fault(window, fault);
  });
  builder.on_network_change([this](bool available) { subsystems_->recovery->on_network_change(available); });
  builder.on_menu_event([this](std::string_view id) { menu::handle_menu_event(subsystems_->menu, id); });
}

void Velmor::on_page_load(platform::Window& window, const platform::PageLoad& load) {
  subsystems_->recovery->on_page_load(window, load);
  alerts::note_main_page_load(*subsystems_->push, window.label(), load);
  if (window.label() == shell::main_window_label && load.stage == platform::PageLoad::Stage::finished &&
      !subsystems_->first_page_loaded) {
    subsystems_->first_page_loaded = true;
    updates::note_started(subsystems_->updates);
    // Counted from here rather than from the launch: on a slow machine a check due
    // during start-up would compete with the first page for the cores.
    updates::startup_update_check(subsystems_->updates);
  }
}

Velmor::~Velmor() {
  // The order quitting depends on:
  // 1. The event loop is over and the main thread's queue is closed (on GTK, run()
  //    returns only then; the in-memory backend's loop ends at exit()): closures still
  //    queued were destroyed unrun, which released every worker waiting in
  //    rt::run_on_main_and_wait(), and later hand-overs are refused at once.
  //    An enable waiting for its device token is released as well.
  // 2. The workers are joined: no task can be waiting on the main thread any more.
  //    Tasks hold references to the subsystems' parts and the application, so this
  //    comes before 3.
  // 3. The parts go (the update client ends its transfers, whose endings find the main
  //    thread's queue closed), then the application (windows, then the backend).
  if (subsystems_) alerts::end_token_waits(*subsystems_->push);
  runtime_.reset();
  subsystems_.reset();
  app_.reset();
}

int Velmor::run() {
  // On GTK, returns once the loop has ended and the main thread's queue is closed.
  return app_->run([this](const platform::RunEvent& event) {
    shell::reopen_main_window(*app_, event);
  });
}

bridge::AuthCallbackState& Velmor::auth_callbacks() { return subsystems_->auth_callbacks; }
menu::OpenAtLoginItem& Velmor::open_at_login() { return subsystems_->open_at_login; }
const std::shared_ptr<alerts::PushAlerts>& Velmor::push_alerts() { return subsystems_->push; }

Status Velmor::set_up() {
  platform::Application& app = *app_;
  platform::BrowserLauncher& browser = app.services().browser;
  const std::optional<platform::Folders> folders = app.backend().folders();
  const shell::DownloadPlace downloads{folders ? folders->downloads_folder : std::filesystem::path(),
                                       app.services().save_panel};
  auto to_browser = bridge::browser_handlers(browser);
  VELMOR_TRY_STATUS(shell::create_windows(app, *config_, std::move(to_browser.navigation),
                                          std::move(to_browser.new_window), downloads));
  VELMOR_TRY_STATUS(bridge::deliver_deep_links(app, {app, subsystems_->auth_callbacks}));
  VELMOR_TRY_STATUS(menu::apply_login_item_default(app.services().login_items, folders));
  return menu::install_app_menu(subsystems_->menu, platform::MenuBar::standard(app.context().product_name));
}

}  // namespace velmor
