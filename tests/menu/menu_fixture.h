// The application on the in-memory backend with its main window, as the menu and the
// login item find it after the set-up routine's first step.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/application.h"
#include "platform/sim/sim.backend.h"
#include "shell/config.h"

namespace velmor::menu {

struct MenuFixture : testing::Test {
  sim::Backend* sim = nullptr;
  std::unique_ptr<platform::Application> app;

  void SetUp() override {
    auto backend = sim::Backend::create();
    sim = backend.get();
    platform::ApplicationBuilder builder(std::move(backend));
    auto config = shell::build_config();
    ASSERT_TRUE(config);
    auto built = builder.build(shell::window_shell_context(*config));
    ASSERT_TRUE(built);
    app = std::move(*built);
    ASSERT_TRUE(app->create_window(shell::main_window_definition(), {}));
  }

  sim::SimWindow& main() { return *sim->window("main"); }
  sim::LoginItems& login_items() { return sim->login_items; }
};

}  // namespace velmor::menu
