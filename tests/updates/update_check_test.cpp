// The silent check after launch and the page's check command, on the in-memory backend
// with a manual clock and a scripted HTTP client: no thread, no sleep.
#include "updates/update_check.h"

#include <gtest/gtest.h>

#include "update_desktop.h"

namespace velmor::updates {
namespace {

using testing::FakeHttp;
using testing::network_error;
using testing::status;

constexpr const char* endpoint = "https://site.test/downloads/mac-update.json";

// The version is pasted in without escaping, so it must not contain quotes or backslashes.
std::string manifest(const std::string& version) {
  return R"({"version": ")" + version + R"(", "url": "https://site.test/r.tar.gz", "signature": "s"})";
}

struct UpdateCheck : ::testing::Test, testing::UpdateDesktop {
  // Can be called again within a test: the table tests do so for each case, to get a new
  // application and context. The context is built on the runtime, so the application has to be
  // started first.
  void start(std::vector<std::string> endpoints = {endpoint}, bool main_window = true) {
    start_application();
    context.emplace(inputs(runtime, std::move(endpoints), new_update_server()));
    if (main_window) {
      platform::WindowDefinition def;
      def.label = "main";
      def.content_path = "index.html";
      ASSERT_TRUE(app->create_window(def, {}));
    }
  }

  // Hides the base version and fixes the key, hence the qualified call inside. The runtime is a
  // parameter so that a test can pass one that ends early.
  UpdateContext::Inputs inputs(rt::Runtime& on, std::vector<std::string> endpoints, std::unique_ptr<HttpClient> client) {
    return UpdateDesktop::inputs(on, std::move(endpoints), "k", std::move(client));
  }

  // Runs the start-up check to its request: nothing happens before 4 seconds.
  void reach_startup_request() {
    startup_update_check(*context);
    // Lets the check begin its wait before the clock moves, so that the delay is counted from the
    // launch.
    runtime.run_until_idle();
    // Stops one millisecond short, 3999 of 4000, to show that no request goes out early; the last
    // millisecond then releases it.
    clock.advance(startup_check_delay - std::chrono::milliseconds(1));
    runtime.run_until_idle();
    ASSERT_TRUE(http->requests.empty());
    clock.advance(std::chrono::milliseconds(1));
    runtime.run_until_idle();
  }

  platform::Reply command() {
    // The responder writes to this local by reference, so the request has to be answered before
    // the function returns.
    std::optional<platform::Reply> reply;
    // On the runtime, as the command table runs it.
    runtime.spawn(
        [&] { check_command(*context, platform::Responder([&](platform::Reply r) { reply = std::move(r); })); });
    runtime.run_until_idle();
    // Nothing waits when the updater could not be made; the reply has then already come from the
    // run above.
    if (http->waiting() > 0) http->answer(answer_for_command);
    // A command that never replies gives a recognisable failure instead of an access to an empty
    // optional.
    return reply.value_or(platform::Reply::failure("<no reply>"));
  }
  // Used by command(), so a test sets it beforehand. By default the server answers 204, which
  // means no update.
  HttpResult answer_for_command = status(204);
};

TEST_F(UpdateCheck, StartupCheckLogsItsOutcomeAndTellsThePageOfANewerVersion) {
  // The script tests for the function before calling it, so a page that has not defined it is left
  // alone. The version in it is the parsed one: "v6.0.4" in the manifest arrives as 6.0.4, while
  // build metadata is kept.
  const std::string found = "window.__velmorUpdateFound && window.__velmorUpdateFound(\"6.0.4\");";
  struct Case {
    const char* name;
    HttpResult answer;
    std::string log;
    std::vector<std::string> evaluated;
  } cases[] = {
      {"newer", status(200, manifest("6.0.4")), "[velmor] update available: 6.0.4\n", {found}},
      {"newer, written with a v", status(200, manifest("v6.0.4")), "[velmor] update available: 6.0.4\n", {found}},
      {"newer, with build metadata", status(200, manifest("6.0.4+b.2")), "[velmor] update available: 6.0.4+b.2\n",
       {"window.__velmorUpdateFound && window.__velmorUpdateFound(\"6.0.4+b.2\");"}},
      {"a pre-release, for a release", status(200, manifest("6.1.0-beta.1+b.2")), "[velmor] no update\n", {}},
      {"204", status(204), "[velmor] no update\n", {}},
      {"the running version", status(200, manifest("6.0.3")), "[velmor] no update\n", {}},
      {"an older version", status(200, manifest("5.9.9")), "[velmor] no update\n", {}},
      {"404", status(404), "[velmor] update check failed: Could not fetch a valid release JSON from the remote\n", {}},
      {"time-out", network_error("Operation timed out after 30000 milliseconds with 0 bytes received"),
       "[velmor] update check failed: Operation timed out after 30000 milliseconds with 0 bytes received\n", {}},
      {"invalid version", status(200, manifest("6.0")),
       "[velmor] update check failed: unexpected end of input while parsing patch version number\n", {}},
  };
  for (const auto& c : cases) {
    start();
    sim->window("main")->visible = false;  // closed windows only hide; the page still hears
    sim->window("main")->focused = false;
    // Runs before stderr is captured, so the captured text holds only what the answer causes.
    reach_startup_request();
    // Stops the test here if there is no request, since the next line reads the first one.
    ASSERT_EQ(http->urls(), std::vector<std::string>{endpoint}) << c.name;
    EXPECT_EQ(http->requests[0].time_limit, std::chrono::seconds(30)) << c.name;
    ::testing::internal::CaptureStderr();
    http->answer(c.answer);
    // Lets the simulated desktop finish its queued work before the window's evaluated scripts are
    // read.
    sim->run_until_idle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.name;
    EXPECT_EQ(sim->window("main")->evaluated, c.evaluated) << c.name;
    // Finding an update must neither show nor focus a window the user has closed.
    EXPECT_FALSE(sim->window("main")->visible) << c.name;
    EXPECT_FALSE(sim->window("main")->focused) << c.name;
    // No retry, however long the program runs.
    clock.advance(std::chrono::hours(24));
    runtime.run_until_idle();
    // Still the one request from the start, after failures and time-outs as well.
    EXPECT_EQ(http->requests.size(), 1u) << c.name;
  }
}

// The log line does not depend on the page: with no window to tell, the version found is still
// reported.
TEST_F(UpdateCheck, StartupCheckWithoutAMainWindowOnlyLogs) {
  start({endpoint}, false);
  reach_startup_request();
  ::testing::internal::CaptureStderr();
  http->answer(status(200, manifest("6.0.4")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[velmor] update available: 6.0.4\n");
}

TEST_F(UpdateCheck, StartupCheckIgnoresAFailingEvaluation) {
  start();
  // Makes evaluation in this window fail. The log must hold the usual line and nothing about the
  // failure.
  sim->window("main")->failures["eval"] = "the page is gone";
  reach_startup_request();
  ::testing::internal::CaptureStderr();
  http->answer(status(200, manifest("6.0.4")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[velmor] update available: 6.0.4\n");
}

TEST_F(UpdateCheck, StartupCheckWithoutAnUpdater) {
  start({});
  startup_update_check(*context);
  ::testing::internal::CaptureStderr();
  // Capture began after the check was scheduled, so the line has to appear once the delay has
  // passed. The missing endpoints are reported at that point, and no request is made.
  clock.advance(startup_check_delay);
  runtime.run_until_idle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velmor] updater unavailable: Updater does not have any endpoints set.\n");
  EXPECT_TRUE(http->requests.empty());
}

TEST_F(UpdateCheck, StartupCheckDroppedWithTheRuntimeReportsNothing) {
  start();
  ::testing::internal::CaptureStderr();
  auto client = std::make_unique<FakeHttp>();
  // Taken before the client is moved into the context, so its requests can still be looked at
  // afterwards.
  FakeHttp& short_lived_http = *client;
  // Declared outside the block so that the context outlives its runtime; only the runtime, with
  // the waiting check, goes at the closing brace.
  std::optional<UpdateContext> on_short_lived;
  {
    rt::Runtime short_lived = rt::Runtime::create_manual(clock);
    on_short_lived.emplace(inputs(short_lived, {endpoint}, std::move(client)));
    startup_update_check(*on_short_lived);
  }
  // The ended runtime was made on this same clock, so a timer that had survived it would come due
  // here.
  clock.advance(startup_check_delay);
  runtime.run_until_idle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(short_lived_http.requests.empty());
}

// The outcome goes to the caller alone: the version as text, null when there is nothing newer, or
// the error's text. Unlike the start-up check, it writes no log line and evaluates no script in
// the page.
TEST_F(UpdateCheck, CommandRepliesWithTheVersionNullOrTheErrorAndLogsNothing) {
  struct Case {
    const char* name;
    HttpResult answer;
    bool ok;
    platform::Json value;
  } cases[] = {
      {"newer", status(200, manifest("v6.0.4")), true, "6.0.4"},
      {"none", status(204), true, nullptr},
      {"same", status(200, manifest("6.0.3")), true, nullptr},
      {"404", status(404), false, "Could not fetch a valid release JSON from the remote"},
      {"not JSON", status(200, "nope"), false,
       "error decoding response body: parse error at line 1, column 2: syntax error while parsing value - invalid "
       "literal; last read: 'no'"},
      {"refused", network_error("Failed to connect to site.test port 443"), false,
       "Failed to connect to site.test port 443"},
  };
  for (const auto& c : cases) {
    start();
    // Set for each case before command(), which hands it to the waiting request.
    answer_for_command = c.answer;
    ::testing::internal::CaptureStderr();
    const platform::Reply reply = command();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(reply.ok, c.ok) << c.name;
    EXPECT_EQ(reply.value, c.value) << c.name;
    EXPECT_TRUE(sim->window("main")->evaluated.empty()) << c.name;
  }
}

TEST_F(UpdateCheck, CommandWithoutAnUpdaterRepliesItsText) {
  start({});
  const platform::Reply reply = command();
  EXPECT_FALSE(reply.ok);
  // The reason the updater could not be made is passed on word for word, as is the executable's
  // error below.
  EXPECT_EQ(reply.message(), "Updater does not have any endpoints set.");
  sim->process.set_executable_path(unexpected(Error{"the executable is gone"}));
  start();
  sim->process.set_executable_path(unexpected(Error{"the executable is gone"}));
  EXPECT_EQ(command().message(), "the executable is gone");
}

// Three commands and the start-up check wait together, each with a different answer. The commands
// are queued first and the start-up check asks only after its delay, so the answers below go to
// the commands in order and the fourth to the start-up check.
TEST_F(UpdateCheck, ChecksInFlightAtOnceShareNothing) {
  start();
  std::vector<platform::Reply> replies;
  for (int i = 0; i < 3; ++i) {
    runtime.spawn([&] {
      check_command(*context, platform::Responder([&](platform::Reply r) { replies.push_back(std::move(r)); }));
    });
  }
  startup_update_check(*context);
  clock.advance(startup_check_delay);
  runtime.run_until_idle();
  EXPECT_EQ(http->waiting(), 4u);
  ::testing::internal::CaptureStderr();
  http->answer(status(200, manifest("6.0.4")));
  http->answer(status(204));
  http->answer(status(404));
  http->answer(status(200, manifest("6.0.5")));
  // Only the start-up check logs, so 6.0.5 appears here and the 6.0.4 sent to the first command
  // does not.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[velmor] update available: 6.0.5\n");
  // Guards the indexing below, and shows that each command replied once.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].value, "6.0.4");
  EXPECT_EQ(replies[1].value, nullptr);
  EXPECT_EQ(replies[2].message(), "Could not fetch a valid release JSON from the remote");
}

}  // namespace
}  // namespace velmor::updates
