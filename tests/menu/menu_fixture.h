// The application on the in-memory backend with its main window, as the menu and the
// login item find it after the set-up routine's first step.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "menu/login_item.h"
#include "platform/application.h"
#include "platform/sim/sim.backend.h"
#include "shell/config.h"
#include "support/sim_app.h"

namespace velmor::menu {

struct MenuFixture : testing::Test {
  sim::Backend* sim = nullptr;
  std::unique_ptr<platform::Application> app;
  OpenAtLoginItem open_at_login;

  // Also called again by tests that want a fresh application.
  void SetUp() override {
    app.reset();
    open_at_login.item.reset();
    test_support::SimApp desktop;
    desktop.create_main_window();
    sim = desktop.sim;
    app = std::move(desktop.app);
  }

  // What the set-up routine gives the menu.
  MenuContext menu() { return {*app, app->services().login_items, open_at_login, *app}; }
  sim::SimWindow& main() { return *sim->window("main"); }
  sim::LoginItems& login_items() { return sim->login_items; }
};

}  // namespace velmor::menu
