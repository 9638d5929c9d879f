// The application on the in-memory desktop, built with the program's own configuration
// and window shell context: what most subsystem tests stand on. Each test adds the
// hooks and state it needs to the builder, and the main window when it wants one.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/application.h"
#include "platform/sim/sim.backend.h"
#include "shell/config.h"

namespace velmor::test_support {

struct SimApp {
  sim::Backend* sim = nullptr;
  std::unique_ptr<platform::Application> app;

  // `prepare` runs on the desktop before the application is built; `configure` adds
  // to the builder.
  explicit SimApp(std::function<void(sim::Backend&)> prepare = nullptr,
                  std::function<void(platform::ApplicationBuilder&)> configure = nullptr) {
    auto backend = sim::Backend::create();
    sim = backend.get();
    if (prepare) prepare(*sim);
    platform::ApplicationBuilder builder(std::move(backend));
    if (configure) configure(builder);
    auto config = shell::build_config();
    if (!config) throw std::runtime_error(config.error().message);
    auto built = builder.build(shell::window_shell_context(*config));
    if (!built) throw std::runtime_error(built.error().message);
    app = std::move(*built);
  }

  // The main window as the program defines it, without scripts.
  sim::SimWindow& create_main_window() {
    if (!app->create_window(shell::main_window_definition(), {})) throw std::runtime_error("no main window");
    return *sim->window(std::string(shell::main_window_label));
  }
};

}  // namespace velmor::test_support
