// The application on the in-memory desktop, assembled in this one place for the
// subsystem tests, so that what building one takes is said once. Most stand on the
// program's own configuration and window shell context; each test adds the
// hooks it needs to the builder, and the main window when it wants one.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/application.h"
#include "platform/sim/sim.backend.h"
#include "shell/config.h"

namespace velmor::test_support {

struct SimApp {
  using Prepare = std::function<void(sim::Backend&)>;
  using Configure = std::function<void(platform::ApplicationBuilder&)>;

  sim::Backend* sim = nullptr;
  std::unique_ptr<platform::Application> app;

  // `prepare` runs on the desktop before the application is built; `configure` adds
  // to the builder.
  explicit SimApp(Prepare prepare = nullptr, Configure configure = nullptr)
      : SimApp(std::move(prepare), std::move(configure), [] {
          auto config = shell::build_config();
          if (!config) throw std::runtime_error(config.error().message);
          return shell::window_shell_context(*config);
        }) {}

  // An application with `context` alone, without the program's window shell.
  explicit SimApp(platform::Context context, Configure configure = nullptr)
      : SimApp(nullptr, std::move(configure), [&context] { return std::move(context); }) {}

  // The main window as the program defines it.
  sim::SimWindow& create_main_window() {
    if (!app->create_window(shell::main_window_definition(), {})) throw std::runtime_error("no main window");
    return *sim->window(std::string(shell::main_window_label));
  }

 private:
  SimApp(Prepare prepare, Configure configure, const std::function<platform::Context()>& context) {
    auto backend = sim::Backend::create();
    sim = backend.get();
    if (prepare) prepare(*sim);
    platform::ApplicationBuilder builder(std::move(backend));
    if (configure) configure(builder);
    auto built = builder.build(context());
    if (!built) throw std::runtime_error(built.error().message);
    app = std::move(*built);
  }
};

}  // namespace velmor::test_support
