#include "startup.h"

#include <pthread.h>

#include <exception>

#include "alerts/routing.h"
#include "alerts/setup.h"
#include "base/diagnostics.h"
#include "bridge/auth_callback_state.h"
#include "bridge/deep_links.h"
#include "bridge/dispatcher.h"
#include "bridge/navigation_policy.h"
#include "cache_purge.h"
#include "menu/app_menu.h"
#include "menu/login_item.h"
#include "page_commands.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/page_recovery.h"
#include "shell/shell_object.h"
#include "updates/settings.h"
#include "updates/update_check.h"

namespace velmor {

struct Velmor::RuntimeHolder {
  rt::Runtime runtime;
  RuntimeHolder(rt::Clock& clock, unsigned workers) : runtime(clock, workers) {}
  RuntimeHolder(rt::Clock& clock, bool) : runtime(rt::Runtime::create_manual(clock)) {}
};

namespace {

constexpr const char* context_failed = "the generated application context failed during creation";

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

expected<std::unique_ptr<Velmor>, int> Velmor::start(std::unique_ptr<platform::Backend> backend,
                                                     StartupOptions options) {
  std::unique_ptr<Velmor> self(new Velmor());
  rt::Clock& clock = options.clock ? *options.clock : rt::system_clock();
  const unsigned workers = options.workers ? options.workers : rt::Runtime::default_workers();
  self->runtime_holder_ = options.manual_runtime ? std::make_unique<RuntimeHolder>(clock, true)
                                                 : std::make_unique<RuntimeHolder>(clock, workers);
  self->runtime_ = &self->runtime_holder_->runtime;
  rt::Runtime& runtime = *self->runtime_;
  Velmor* program = self.get();

  purge_network_cache_once(backend->folders());

  platform::ApplicationBuilder builder(std::move(backend));
  builder.deep_links();
  builder.plugin(platform::Plugin{shell::shell_plugin_name, {platform::InitScript{shell::shell_object_script(), true}},
                                  nullptr});
  builder.plugin(platform::Plugin{updates::plugin_name, {}, updates::check_settings});
  builder.on_page_call([dispatcher = page_command_dispatcher(runtime), observe = std::move(options.observe_dispatch)](
                           platform::Application& app, platform::PageCall& call) {
    if (observe) observe(call);
    return dispatcher.dispatch(app, call);
  });
  builder.manage(std::make_shared<bridge::AuthCallbackState>());
  builder.on_window_event(handle_window_event);
  builder.setup([program](platform::Application& app) {
    return run_setup_routine(app, *program->config_, *program->runtime_);
  });
  auto recovery = shell::PageRecovery::create(runtime, shell::PageRecovery::Timing{});
  builder.on_page_load(
      [recovery](platform::Application& app, platform::Window& window, const platform::PageLoad& load) {
        recovery->on_page_load(window, load);
        alerts::note_main_page_load(app, window.label(), load);
      });
  builder.on_page_fault(
      [recovery](platform::Application& app, platform::Window& window, const platform::PageFault& fault) {
        return recovery->on_fault(app, window, fault);
      });
  builder.on_network_change(
      [recovery](platform::Application& app, bool available) { recovery->on_network_change(app, available); });
  builder.on_menu_event(menu::handle_menu_event);

  auto config = build_config_on_large_stack();
  if (!config) {
    diag(config.error());
    return unexpected(101);
  }
  self->config_ = std::make_shared<const shell::Config>(std::move(*config));

  auto app = builder.build(shell::window_shell_context(*self->config_));
  if (!app) {
    diag("error while building the Velmor app: " + app.error().message);
    return unexpected(1);
  }
  self->app_ = std::move(*app);
  // Alerts never stop the start: without them the rest works as before. A launch that
  // only hands its links to the running instance has none to set up, nor to report.
  if (!self->app_->backend().hands_over()) alerts::setup_push_bridge(*self->app_, runtime.clock());
  return self;
}

Velmor::~Velmor() {
  // The order quitting depends on:
  // 1. The event loop is over and the main thread's queue is closed (on GTK, run()
  //    returns only then; the in-memory backend's loop ends at exit()): closures still
  //    queued were destroyed unrun, which released every worker waiting in
  //    rt::run_on_main_and_wait(), and later hand-overs are refused at once.
  //    An enable waiting for its device token is released as well.
  // 2. The workers are joined: no task can be waiting on the main thread any more.
  //    Tasks hold references to the application, so this comes before 3.
  // 3. The application (windows, then the backend) goes.
  if (app_) alerts::end_token_waits(*app_);
  runtime_holder_.reset();
  app_.reset();
}

int Velmor::run() {
  // On GTK, returns once the loop has ended and the main thread's queue is closed.
  return app_->run(handle_run_event);
}

Status run_setup_routine(platform::Application& app, const shell::Config& config, rt::Runtime& runtime) {
  platform::BrowserLauncher& browser = app.services().browser;
  if (auto created = shell::create_windows(app, config, bridge::navigation_handler(browser),
                                           bridge::new_window_handler(browser));
      !created) {
    return created;
  }
  if (auto s = bridge::deliver_deep_links(app); !s) return s;
  if (auto s = menu::apply_login_item_default(app.services().login_items, app.backend().folders()); !s) return s;
  if (auto s = menu::install_app_menu(app, platform::MenuBar::standard(app.context().product_name)); !s) return s;
  updates::startup_update_check(app, runtime);
  return {};
}

void handle_window_event(platform::Application& app, platform::Window& window, platform::WindowEvent& event) {
  shell::hide_instead_of_closing(window, event);
  if (event.kind == platform::WindowEvent::Kind::focus_changed && event.focused) menu::refresh_login_item_check(app);
}

void handle_run_event(platform::Application& app, const platform::RunEvent& event) {
  shell::reopen_main_window(app, event);
}

}  // namespace velmor
