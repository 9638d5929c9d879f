// Quitting the real program on GTK while work waits for the main thread. Once the loop
// runs, the main thread queues two tasks behind the current one, a runtime worker
// blocks in rt::run_on_main_and_wait(), and the program exits. Then:
//   - the two queued tasks and the worker's closure were destroyed without running,
//   - a post after the loop is refused and its task destroyed inside the call,
//   - the worker's wait returned nullopt, so ~Velmor joins the workers and the process
//     ends. A hang is the failure this guards against: a watchdog ends the process with
//     status 1 after 30 s, well before ctest's TIMEOUT.
// "quit: ..." lines say what happened; the status is 0 when every check held.
//
// Run under a display and a session bus, as ctest does:
//   xvfb-run -a dbus-run-session -- gtk_quit_test
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/run_on_main.h"
#include "platform/application.h"
#include "platform/gtk/gtk.backend.h"
#include "startup.h"
#include "support/files.h"
#include "support/on_destroy.h"
#include "support/watchdog.h"

using namespace velmor;

namespace {

constexpr auto watchdog_time = std::chrono::seconds(30);

void say(const std::string& line) {
  std::printf("quit: %s\n", line.c_str());
  std::fflush(stdout);
}

int failures = 0;

void check(bool ok, const std::string& what) {
  say(std::string(ok ? "PASS " : "FAIL ") + what);
  if (!ok) ++failures;
}

using test_support::OnDestroy;

// The application as the worker's executor, telling the main thread once the worker's
// closure is queued.
class SignallingMain final : public MainThreadExecutor {
 public:
  SignallingMain(MainThreadExecutor& main, std::latch& posted) : main_(main), posted_(posted) {}
  bool post(OnceFunction<void()> task) override {
    const bool accepted = main_.post(std::move(task));
    posted_.count_down();
    return accepted;
  }
  bool is_main_thread() const override { return main_.is_main_thread(); }

 private:
  MainThreadExecutor& main_;
  std::latch& posted_;
};

struct Scenario {
  Velmor* program = nullptr;
  std::atomic<bool> queued_ran{false};
  std::atomic<int> queued_destroyed{0};
  std::atomic<bool> worker_fn_ran{false};
  std::atomic<bool> worker_fn_destroyed{false};
  std::atomic<bool> worker_returned{false};
  std::optional<int> worker_result = 0;  // read after ~Velmor has joined the worker
  std::latch worker_posted{1};
};

// On the main thread, from a plain GLib idle once the loop is running.
gboolean quit_with_work_waiting(gpointer data) {
  auto& s = *static_cast<Scenario*>(data);
  platform::Application& app = s.program->app();
  for (int i = 0; i < 2; ++i) {
    const bool queued =
        app.post([&s, g = OnDestroy([&s] { ++s.queued_destroyed; })] { s.queued_ran = true; });
    check(queued, "a task is queued behind the running one");
  }
  s.program->runtime().spawn([&s, &app] {
    SignallingMain main(app, s.worker_posted);
    s.worker_result = rt::run_on_main_and_wait(
        main, [&s, g = OnDestroy([&s] { s.worker_fn_destroyed = true; })] {
          s.worker_fn_ran = true;
          return 1;
        });
    s.worker_returned = true;
  });
  s.worker_posted.wait();  // the worker's closure is queued and the worker is about to wait
  say("quitting with 3 tasks queued and a worker waiting on the main thread");
  app.exit(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const test_support::Watchdog watchdog(watchdog_time, [] {
    say("FAIL the program did not end within " + std::to_string(watchdog_time.count()) + " s");
    _exit(1);
  });
  // The start applies the open-at-login default and purges a cache: in a home of its
  // own, never the user's (GLib reads these once, so before anything of GTK runs).
  const test_support::TempFolder home;
  g_setenv("HOME", home.path().c_str(), TRUE);
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) g_unsetenv(variable);
  gtk::Options gtk_options;
  gtk_options.application_id = "ai.velmor.quittest";
  auto backend = gtk::Backend::create(argc, argv, std::move(gtk_options));
  if (!backend) {
    check(false, "backend: " + backend.error().message);
    return 1;
  }
  StartupOptions options;
  auto started = Velmor::start(std::move(*backend), std::move(options));
  if (!started) {
    check(false, "start-up ended with status " + std::to_string(started.error()));
    return 1;
  }
  std::unique_ptr<Velmor> program = std::move(*started);

  Scenario s;
  s.program = program.get();
  g_idle_add(quit_with_work_waiting, &s);
  const int status = program->run();
  check(status == 0, "the loop ended with status " + std::to_string(status));

  check(s.queued_destroyed == 2 && !s.queued_ran, "the queued tasks were destroyed unrun when the loop ended");
  check(s.worker_fn_destroyed && !s.worker_fn_ran, "the waiting worker's closure was destroyed unrun");
  bool late_destroyed = false;
  const bool late_accepted = program->app().post([g = OnDestroy([&] { late_destroyed = true; })] {});
  check(!late_accepted && late_destroyed, "a post after the loop is refused and its task destroyed at once");

  program.reset();  // ~Velmor: joins the workers (the waiting one must be released), then the app
  check(s.worker_returned, "the waiting worker returned and was joined");
  check(s.worker_result == std::nullopt, "its wait gave nullopt");
  say(failures == 0 ? "all checks held" : std::to_string(failures) + " checks failed");
  return failures == 0 ? 0 : 1;
}
