// The updater on the in-memory desktop: the application running without the program's
// window shell, a scripted update server and a runtime on a manual clock, for the check
// and install commands' tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_http.h"
#include "platform/sim/sim.backend.h"
#include "support/sim_app.h"
#include "updates/update_context.h"

namespace velmor::updates::testing {

struct UpdateDesktop {
  rt::ManualClock clock;
  rt::Runtime runtime = rt::Runtime::create_manual(clock);
  sim::Backend* sim = nullptr;
  FakeHttp* http = nullptr;
  std::unique_ptr<platform::Application> app;
  std::optional<UpdateContext> context;

  // A fresh application, running, in place of the last one (whose context goes first).
  void start_application() {
    context.reset();
    test_support::SimApp desktop{platform::Context{}};
    sim = desktop.sim;
    app = std::move(desktop.app);
    app->run([](const platform::RunEvent&) {});
  }

  // A fresh scripted update server, seen through `http`.
  std::unique_ptr<FakeHttp> new_update_server() {
    auto fake = std::make_unique<FakeHttp>();
    http = fake.get();
    return fake;
  }

  // What the program at 6.0.3 on this application updates with: `endpoints`, releases
  // signed for `public_key`, tasks on `on`, requests to `client`.
  UpdateContext::Inputs inputs(rt::Runtime& on, std::vector<std::string> endpoints, const std::string& public_key,
                             std::unique_ptr<HttpClient> client) {
    auto settings = read_settings(shell::UpdaterSettings{std::move(endpoints), public_key});
    EXPECT_TRUE(settings);
    return {.settings = std::move(*settings),
            .version = "6.0.3",
            .process = sim->process,
            .windows = *app,
            .runtime = on,
            .privileged_runner = app->services().privileged_runner,
            .restart = [] {},
            .seams = {.http = std::move(client)}};
  }
};

}  // namespace velmor::updates::testing
