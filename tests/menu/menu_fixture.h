// The application on the in-memory backend with its main window, as the menu and the
// login item find it after the set-up routine's first step.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/application.h"
#include "platform/sim/sim.backend.h"
#include "shell/config.h"
#include "support/sim_app.h"

namespace velmor::menu {

struct MenuFixture : testing::Test {
  sim::Backend* sim = nullptr;
  std::unique_ptr<platform::Application> app;

  // Also called again by tests that want a fresh application.
  void SetUp() override {
    app.reset();
    test_support::SimApp desktop;
    desktop.create_main_window();
    sim = desktop.sim;
    app = std::move(desktop.app);
  }

  sim::SimWindow& main() { return *sim->window("main"); }
  sim::LoginItems& login_items() { return sim->login_items; }
};

}  // namespace velmor::menu
