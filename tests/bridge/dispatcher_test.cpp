// The command dispatcher on the in-memory backend, behind the real permission gate.
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/sim/sim.backend.h"
#include "shell/config.h"
#include "shell/hosts.h"
#include "updates/update_check.h"

namespace velmor::bridge {
namespace {

const std::string kWebApp = "https://" + std::string(hosts::web_app) + "/";

struct Dispatcher : testing::Test {
  rt::ManualClock clock;
  rt::Runtime runtime = rt::Runtime::create_manual(clock);
  sim::Backend* sim = nullptr;
  std::unique_ptr<platform::Application> app;

  void SetUp() override {
    auto backend = sim::Backend::create();
    sim = backend.get();
    platform::ApplicationBuilder builder(std::move(backend));
    builder.on_page_call(
        [this](platform::Application& a, platform::PageCall& call) { return dispatch(a, runtime, call); });
    auto config = shell::build_config();
    ASSERT_TRUE(config);
    auto built = builder.build(shell::window_shell_context(*config));
    ASSERT_TRUE(built);
    app = std::move(*built);
    ASSERT_TRUE(app->create_window(shell::main_window_definition(), {}));
  }
  sim::SimWindow& main() { return *sim->window("main"); }
};

TEST_F(Dispatcher, ZoomIsATwoStateToggle) {
  auto first = sim->call("main", kWebApp, "velmor_window_zoom");
  EXPECT_TRUE(first->ok());
  EXPECT_EQ(first->value(), nullptr);
  EXPECT_TRUE(main().maximized);
  EXPECT_TRUE(sim->call("main", kWebApp, "velmor_window_zoom")->ok());
  EXPECT_FALSE(main().maximized);
}

TEST_F(Dispatcher, ZoomOnAWindowThatCannotResizeChangesNothing) {
  main().resizable = false;
  auto r = sim->call("main", kWebApp, "velmor_window_zoom");
  EXPECT_EQ(r->value(), nullptr);
  EXPECT_FALSE(main().maximized);
  EXPECT_EQ(std::count(main().operations.begin(), main().operations.end(), "maximize"), 0);
}

TEST_F(Dispatcher, FailingWindowOperationsAnswerWindowUnavailable) {
  for (const char* failing : {"is_resizable", "is_maximized", "maximize"}) {
    main().failures = {{failing, "toolkit said no"}};
    auto r = sim->call("main", kWebApp, "velmor_window_zoom");
    EXPECT_EQ(r->error(), "window unavailable") << failing;
  }
  main().failures = {{"drag", "no pointer press"}};
  EXPECT_EQ(sim->call("main", kWebApp, "velmor_window_drag")->error(), "window unavailable");
  main().failures.clear();
  EXPECT_EQ(sim->call("main", kWebApp, "velmor_window_drag")->value(), nullptr);
  EXPECT_EQ(main().drags, 1);
}

TEST_F(Dispatcher, WindowCommandsFromAnotherWindowMoveNothing) {
  // The gate already refuses other windows; the dispatcher's own check holds without it.
  platform::PageCall call{"velmor_window_drag", platform::Json::object(), "other", kWebApp,
                          platform::Responder([](platform::Reply) {})};
  EXPECT_EQ(window_drag(*app, call).message(), "window unavailable");
  EXPECT_EQ(window_zoom(*app, call).message(), "window unavailable");
  EXPECT_EQ(main().drags, 0);
  EXPECT_FALSE(main().maximized);
}

TEST_F(Dispatcher, CommandsWithoutABodyInThisBuildAreNotFound) {
  for (const char* name : {"velmor_update_install", "velmor_open_external",
                           "velmor_take_auth_callback", "velmor_login_item_get", "velmor_login_item_set",
                           "push_enable", "push_disable", "notification_listener_ready"}) {
    // notification_listener_ready passes its caller check from the web app, then has no body.
    auto r = sim->call("main", kWebApp, name, {{"url", "https://x/"}, {"on", true}});
    EXPECT_EQ(r->error(), "Command " + std::string(name) + " not found");
    EXPECT_EQ(r->reply_count(), 1u);
  }
}

TEST_F(Dispatcher, UpdateCheckIsAnsweredFromATask) {
  // An update server that has nothing newer.
  struct NothingNewer final : updates::HttpClient {
    void get(updates::HttpRequest, OnceFunction<void(updates::HttpResult)> done) override {
      std::move(done)(updates::HttpResponse{204, "No Content", ""});
    }
  };
  app->manage(std::make_shared<updates::UpdateHttpClient>(updates::UpdateHttpClient{std::make_unique<NothingNewer>()}));
  auto r = sim->call("main", kWebApp, "velmor_update_check");
  EXPECT_FALSE(r->answered());
  runtime.run_until_idle();
  ASSERT_EQ(r->reply_count(), 1u);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->value(), nullptr);
}

TEST_F(Dispatcher, AlertListenerCallerCheck) {
  const std::string host(hosts::web_app);
  struct Case {
    std::string label;
    std::optional<std::string> address;
    bool passes;
  } cases[] = {
      {"main", kWebApp + "inbox?x=1#frag", true},
      {"main", "https://" + host + ":443/", true},
      {"main", "https://" + host + ":8443/", false},
      {"main", "https://other.example/", false},
      {"main", "http://" + host + "/", false},
      {"main", "https://u@" + host + "/", false},
      {"main", "https://:pw@" + host + "/", false},
      {"main", "app://localhost/index.html", false},
      {"main", std::nullopt, false},
      {"other", kWebApp, false},
  };
  for (const auto& c : cases) {
    platform::PageCall call{"notification_listener_ready", platform::Json::object(), c.label, c.address,
                            platform::Responder([](Reply) {})};
    EXPECT_EQ(caller_shows_web_app(call), c.passes) << c.label << " " << c.address.value_or("<none>");
  }
  // Through the gate: the local start page may call, but fails the caller check.
  EXPECT_EQ(sim->call("main", "app://localhost/index.html", "notification_listener_ready")->error(),
            "Alerts are unavailable. Try again.");
}

TEST_F(Dispatcher, TaskCommandRepliesExactlyOnceEvenWhenItsBodyFails) {
  struct Case {
    const char* name;
    std::function<Reply(platform::PageCall&)> body;
    bool ok;
    std::string text;
  } cases[] = {
      {"succeeds", [](platform::PageCall&) { return Reply::success("6.0.4"); }, true, "6.0.4"},
      {"fails", [](platform::PageCall&) { return Reply::failure("check: offline"); }, false, "check: offline"},
      {"throws", [](platform::PageCall&) -> Reply { throw std::runtime_error("boom"); }, false, "internal fault"},
      {"throws a non-exception", [](platform::PageCall&) -> Reply { throw 42; }, false, "internal fault"},
  };
  testing::internal::CaptureStderr();
  for (auto& c : cases) {
    auto result = std::make_shared<sim::CallResult>();
    platform::PageCall call{"velmor_update_check", platform::Json::object(), "main", kWebApp,
                            platform::Responder([result](Reply r) { result->add(std::move(r)); })};
    run_as_task(runtime, call, c.body, "internal fault");
    EXPECT_FALSE(result->answered()) << c.name << ": answered before the task ran";
    runtime.run_until_idle();
    ASSERT_EQ(result->reply_count(), 1u) << c.name;
    EXPECT_EQ(result->ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? result->value().get<std::string>() : result->error(), c.text) << c.name;
  }
  (void)testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace velmor::bridge
