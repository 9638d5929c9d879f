#include "startup.h"

#include <pthread.h>

#include <exception>

#include "base/diagnostics.h"
#include "bridge/auth_callback_state.h"
#include "bridge/dispatcher.h"
#include "cache_purge.h"
#include "menu/login_item.h"
#include "shell/main_window.h"
#include "shell/shell_object.h"
#include "updates/settings.h"
#include "updates/update_check.h"

namespace velmor {

struct Velmor::RuntimeHolder {
  rt::Runtime runtime;
  explicit RuntimeHolder(rt::Clock& clock) : runtime(clock) {}
  RuntimeHolder(rt::Clock& clock, bool) : runtime(rt::Runtime::create_manual(clock)) {}
};

namespace {

constexpr const char* context_failed = "the generated application context failed during creation";

struct ConfigJob {
  expected<shell::Config, std::string> result = unexpected(std::string(context_failed));
};

void* build_config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    auto config = shell::build_config();
    if (config) job->result = std::move(*config);
    else job->result = unexpected(std::string(context_failed) + ": " + config.error().message);
  } catch (const std::exception& e) {
    job->result = unexpected(std::string(context_failed) + ": " + e.what());
  }
  return nullptr;
}

platform::NavigationDecision allow_navigation(std::string_view) { return platform::NavigationDecision::allow; }
bool refuse_new_window(std::string_view) { return false; }

}  // namespace

expected<shell::Config, std::string> build_config_on_large_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

expected<std::unique_ptr<Velmor>, int> Velmor::start(std::unique_ptr<platform::Backend> backend,
                                                     StartupOptions options) {
  std::unique_ptr<Velmor> self(new Velmor());
  self->trace_ = options.trace ? options.trace : [](std::string_view) {};
  auto& trace = self->trace_;
  rt::Clock& clock = options.clock ? *options.clock : rt::system_clock();
  self->runtime_holder_ = options.manual_runtime ? std::make_unique<RuntimeHolder>(clock, true)
                                                 : std::make_unique<RuntimeHolder>(clock);
  self->runtime_ = &self->runtime_holder_->runtime;
  rt::Runtime& runtime = *self->runtime_;
  Velmor* program = self.get();

  trace("cache-purge");
  purge_network_cache_once(options.home);

  trace("builder");
  platform::ApplicationBuilder builder(std::move(backend));

  trace("deep-link-service");
  builder.deep_links();

  trace("shell-plugin");
  builder.plugin(platform::Plugin{shell::shell_plugin_name, {platform::InitScript{shell::shell_object_script(), true}},
                                  nullptr});

  trace("updater");
  builder.plugin(platform::Plugin{updates::plugin_name, {}, updates::check_settings});

  trace("dispatcher");
  builder.on_page_call([&runtime, observe = std::move(options.observe_dispatch)](platform::Application& app,
                                                                               platform::PageCall& call) {
    if (observe) observe(call);
    return bridge::dispatch(app, runtime, call);
  });

  trace("auth-callback-state");
  builder.manage(std::make_shared<bridge::AuthCallbackState>());

  trace("window-event-handler");
  builder.on_window_event(handle_window_event);

  trace("setup-routine");
  builder.setup([program](platform::Application& app) {
    return run_setup_routine(app, *program->config_, *program->runtime_, program->trace_);
  });

  trace("page-load-hook");
  builder.on_page_load([](platform::Application&, platform::Window&, const platform::PageLoad&) {});

  trace("menu-event-handler");
  builder.on_menu_event([](platform::Application&, std::string_view) {});

  trace("configuration");
  auto config = build_config_on_large_stack();
  if (!config) {
    diag(config.error());
    return unexpected(101);
  }
  self->config_ = std::make_shared<const shell::Config>(std::move(*config));

  trace("application");
  auto app = builder.build(shell::window_shell_context(*self->config_));
  if (!app) {
    diag("error while building the Velmor app: " + app.error().message);
    return unexpected(1);
  }
  self->app_ = std::move(*app);

  trace("alert-bridge");
  return self;
}

Velmor::~Velmor() {
  // Tasks hold references to the application: stop them first.
  runtime_holder_.reset();
  app_.reset();
}

int Velmor::run() {
  trace_("event-loop");
  return app_->run(handle_run_event);
}

Status run_setup_routine(platform::Application& app, const shell::Config& config, rt::Runtime& runtime,
                         const std::function<void(std::string_view)>& trace) {
  trace("setup:windows");
  if (auto status = shell::create_windows(app, config, allow_navigation, refuse_new_window); !status) return status;
  trace("setup:deep-links");
  trace("setup:login-item");
  trace("setup:menu");
  trace("setup:update-check");
  updates::startup_update_check(app, runtime);
  return {};
}

void handle_window_event(platform::Application& app, platform::Window& window, platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  if (event.kind == Kind::close_requested) {
    // Closing only hides: the page keeps running and comes back as it was.
    event.prevent_close();
    (void)window.hide();
  } else if (event.kind == Kind::focus_changed && event.focused) {
    // The system's settings may have changed the login item while we were in the background.
    const bool enabled = menu::login_item_enabled(app.services().login_items);
    if (auto item = app.state<menu::OpenAtLoginItem>(); item && item->item) (void)item->item->set_checked(enabled);
  }
}

void handle_run_event(platform::Application& app, const platform::RunEvent& event) {
  if (event.kind != platform::RunEvent::Kind::reopen) return;
  platform::Window* window = app.find_window(shell::main_window_label);
  if (!window) return;
  (void)window->show();
  (void)window->focus();
}

}  // namespace velmor
