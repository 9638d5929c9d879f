// The whole program started on the in-memory desktop, with a home folder of its own and
// time on a manual clock: what the start-up, recovery and alert tests stand on.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/sim/sim.backend.h"
#include "startup.h"
#include "support/temp_home.h"
#include "updates/http.h"

namespace velmor::test_support {

struct ProgramOptions {
  // Runs on the desktop before the program starts.
  std::function<void(sim::Backend&)> prepare = nullptr;
  // Enters the loop, where the set-up routine runs.
  bool run = true;
  // 0: a runtime without threads, which the test drives.
  unsigned workers = 0;
  // What the updater talks to; none: the program's own client.
  std::unique_ptr<updates::HttpClient> update_server = nullptr;
  // Keeps what start-up writes on standard error in `start_errors` instead.
  bool capture_start_errors = false;
};

struct Program {
  TempHome home;
  rt::ManualClock clock;
  sim::Backend* sim = nullptr;  // none when the program did not start
  std::unique_ptr<Velmor> velmor;
  int exit_status = -1;  // start-up's failure, or the loop's when it ended
  std::string start_errors;

  explicit Program(ProgramOptions options = {}) {
    auto backend = sim::Backend::create();
    sim = backend.get();
    sim->user_folders = home.folders();
    if (options.prepare) options.prepare(*sim);
    StartupOptions startup;
    startup.clock = &clock;
    startup.manual_runtime = options.workers == 0;
    startup.workers = options.workers;
    startup.update_seams.http = std::move(options.update_server);
    if (options.capture_start_errors) ::testing::internal::CaptureStderr();
    auto started = Velmor::start(std::move(backend), std::move(startup));
    if (options.capture_start_errors) start_errors = ::testing::internal::GetCapturedStderr();
    if (!started) {
      exit_status = started.error();
      sim = nullptr;
      return;
    }
    velmor = std::move(*started);
    if (options.run) exit_status = velmor->run();
  }

  sim::SimWindow& main_window() { return *sim->window("main"); }

  // The main window loads `address` (started, committed, finished): a new document
  // without the old one's event subscriptions.
  void load_page(const std::string& address) {
    sim->page_load("main", platform::PageLoad::Stage::started, address);
    sim->commit_document("main");
    sim->page_load("main", platform::PageLoad::Stage::finished, address);
  }
};

}  // namespace velmor::test_support
