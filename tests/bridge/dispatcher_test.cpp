// The command dispatcher on the in-memory backend: the rows of the command table (names,
// caller checks, arguments, where bodies run) and the page bridge's own bodies.
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "page_commands.h"
#include "platform/sim/sim.backend.h"
#include "shell/config.h"
#include "shell/hosts.h"
#include "support/sim_app.h"

namespace velmor::bridge {
namespace {

using platform::Json;
using shell::page_command_row;

const std::string kHost(hosts::web_app);
const std::string kWebApp = "https://" + kHost + "/";

struct Dispatcher : testing::Test {
  rt::ManualClock clock;
  rt::Runtime runtime = rt::Runtime::create_manual(clock);
  std::optional<bridge::Dispatcher> dispatcher;
  test_support::SimApp desktop{nullptr, [this](platform::ApplicationBuilder& builder) {
    builder.on_page_call([this](platform::PageCall& call) { return dispatcher->dispatch(call); });
  }};
  sim::Backend* sim = desktop.sim;
  std::unique_ptr<platform::Application>& app = desktop.app;
  // What the program's bodies are given.
  AuthCallbackState auth_callbacks;
  menu::OpenAtLoginItem open_at_login;
  std::optional<updates::UpdateContext> updates;

  void SetUp() override {
    desktop.create_main_window();
    const platform::OsServices os = app->services();
    updates.emplace(updates::UpdateContext::Inputs{.settings = {},
                                                  .version = "6.0.3",
                                                  .process = os.process,
                                                  .windows = *app,
                                                  .runtime = runtime,
                                                  .privileged_runner = os.privileged_runner,
                                                  .restart = [] {}});
    dispatcher.emplace(page_command_dispatcher({runtime, *app, os.browser, auth_callbacks,
                                                menu::MenuContext{*app, os.login_items, open_at_login, *app}, *updates,
                                                std::make_shared<alerts::PushAlerts>(*app, os.alerts, runtime)}));
  }
  sim::SimWindow& main() { return *sim->window("main"); }

  // A call straight into the dispatcher, past the window shell's gate, so that the
  // dispatcher's own checks are seen alone.
  struct Direct {
    bool handled;
    std::shared_ptr<sim::CallResult> result;
  };
  Direct direct(std::string command, std::string label, std::optional<std::string> address, Json args) {
    auto result = std::make_shared<sim::CallResult>();
    platform::PageCall call{std::move(command), std::move(args), std::move(label), std::move(address),
                            platform::Responder([result](Reply r) { result->add(std::move(r)); })};
    const bool handled = dispatcher->dispatch(call);
    return {handled, result};
  }
};

// Every row gets a body that answers with the argument it was given, so each case shows
// what the row let through and what it read.
TEST_F(Dispatcher, RowsCheckTheCallerAndReadTheArgumentBeforeTheBody) {
  std::vector<std::string> ran;
  for (const auto& row : shell::page_commands) {
    const std::string name(row.name);
    dispatcher->attach(static_cast<size_t>(&row - shell::page_commands.data()),
                      {[&ran, name](const Invocation& i) {
                         ran.push_back(name);
                         if (std::holds_alternative<std::string>(i.argument)) return Reply::success(i.string_argument());
                         if (std::holds_alternative<bool>(i.argument)) return Reply::success(i.bool_argument());
                         return Reply::success("no argument");
                       },
                       "fault"});
  }
  struct Case {
    const char* what;
    const char* command;
    std::string label;
    std::optional<std::string> address;
    Json args;
    Json value;         // success value, when ok
    std::string error;  // failure message, when not ok
  } cases[] = {
      {"url read", "velmor_open_external", "main", kWebApp, {{"url", "https://x.example/"}}, "https://x.example/", ""},
      {"url missing", "velmor_open_external", "main", kWebApp, Json::object(), nullptr,
       "invalid args `url` for command `velmor_open_external`: command velmor_open_external missing required key url"},
      {"url not a string", "velmor_open_external", "main", kWebApp, {{"url", 5}}, nullptr,
       "invalid args `url` for command `velmor_open_external`: invalid type: integer `5`, expected a string"},
      {"on read", "velmor_login_item_set", "main", kWebApp, {{"on", false}}, false, ""},
      {"on as a string", "velmor_login_item_set", "main", kWebApp, {{"on", "true"}}, nullptr,
       "invalid args `on` for command `velmor_login_item_set`: invalid type: string \"true\", expected a boolean"},
      {"on missing", "velmor_login_item_set", "main", kWebApp, {{"url", true}}, nullptr,
       "invalid args `on` for command `velmor_login_item_set`: command velmor_login_item_set missing required key on"},
      {"no argument read", "velmor_login_item_get", "main", kWebApp, {{"on", "x"}}, "no argument", ""},
      {"take callback", "velmor_take_auth_callback", "other", std::nullopt, Json::object(), "no argument", ""},
      {"drag from main", "velmor_window_drag", "main", "app://localhost/index.html", Json::object(), "no argument", ""},
      {"drag from another window", "velmor_window_drag", "other", kWebApp, Json::object(), nullptr,
       "window unavailable"},
      {"zoom from another window", "velmor_window_zoom", "other", kWebApp, Json::object(), nullptr,
       "window unavailable"},
      {"listener from the web app", "notification_listener_ready", "main", kWebApp + "inbox?x=1#f", Json::object(),
       "no argument", ""},
      {"listener, port 443 written out", "notification_listener_ready", "main", "https://" + kHost + ":443/",
       Json::object(), "no argument", ""},
      {"listener, explicit port", "notification_listener_ready", "main", "https://" + kHost + ":8443/",
       Json::object(), nullptr, "Alerts are unavailable. Try again."},
      {"listener, other host", "notification_listener_ready", "main", "https://other.example/", Json::object(),
       nullptr, "Alerts are unavailable. Try again."},
      {"listener, plain http", "notification_listener_ready", "main", "http://" + kHost + "/", Json::object(),
       nullptr, "Alerts are unavailable. Try again."},
      {"listener, user name", "notification_listener_ready", "main", "https://u@" + kHost + "/", Json::object(),
       nullptr, "Alerts are unavailable. Try again."},
      {"listener, password", "notification_listener_ready", "main", "https://:pw@" + kHost + "/", Json::object(),
       nullptr, "Alerts are unavailable. Try again."},
      {"listener, start page", "notification_listener_ready", "main", "app://localhost/index.html", Json::object(),
       nullptr, "Alerts are unavailable. Try again."},
      {"listener, unreadable address", "notification_listener_ready", "main", std::nullopt, Json::object(), nullptr,
       "Alerts are unavailable. Try again."},
      {"listener, another window", "notification_listener_ready", "other", kWebApp, Json::object(), nullptr,
       "Alerts are unavailable. Try again."},
      {"update check", "velmor_update_check", "other", kWebApp, Json::object(), "no argument", ""},
      {"update install", "velmor_update_install", "main", kWebApp, Json::object(), "no argument", ""},
      {"alerts on", "push_enable", "main", kWebApp, Json::object(), "no argument", ""},
      {"alerts off", "push_disable", "main", kWebApp, Json::object(), "no argument", ""},
  };
  for (const auto& c : cases) {
    ran.clear();
    const auto* row = shell::find_page_command(c.command);
    ASSERT_NE(row, nullptr) << c.what;
    auto call = direct(c.command, c.label, c.address, c.args);
    EXPECT_TRUE(call.handled) << c.what;
    if (row->runs == shell::Runs::task) {
      EXPECT_FALSE(call.result->answered()) << c.what << ": a task command answered before its task ran";
      runtime.run_until_idle();
    }
    ASSERT_EQ(call.result->reply_count(), 1u) << c.what;
    const bool ok = c.error.empty();
    EXPECT_EQ(call.result->ok(), ok) << c.what << ": " << call.result->value().dump();
    EXPECT_EQ(ok ? call.result->value() : Json(call.result->error()), ok ? c.value : Json(c.error)) << c.what;
    EXPECT_EQ(ran, ok ? std::vector<std::string>{c.command} : std::vector<std::string>{}) << c.what;
  }
}

TEST_F(Dispatcher, NamesOutsideTheTableAreNotHandled) {
  for (const char* name : {"velmor_format_disk", "VELMOR_WINDOW_ZOOM", "velmor_window_zoom ", "", "event:listen"}) {
    auto call = direct(name, "main", kWebApp, Json::object());
    EXPECT_FALSE(call.handled) << name;
    EXPECT_FALSE(call.result->answered()) << name;
  }
}

TEST_F(Dispatcher, RowsWithoutABodyAreNotFound) {
  dispatcher.emplace(runtime);
  for (const auto& row : shell::page_commands) {
    const std::string name(row.name);
    // Arguments that every row would accept; the listener passes its caller check.
    auto r = sim->call("main", kWebApp, name, {{"url", "https://x/"}, {"on", true}});
    EXPECT_EQ(r->error(), "Command " + name + " not found");
    EXPECT_EQ(r->reply_count(), 1u) << name;
  }
}

TEST_F(Dispatcher, ExternalLinksAndTheSignInCallbackAreAttached) {
  const std::string terms = "https://" + std::string(hosts::product_site) + "/legal#terms";
  // Answered once the launcher has ended: success, or its failure.
  auto opened = sim->call("main", kWebApp, "velmor_open_external", {{"url", terms}});
  EXPECT_EQ(opened->reply_count(), 0u);
  ASSERT_TRUE(sim->browser.finish());
  EXPECT_EQ(opened->value(), nullptr);
  auto failed = sim->call("main", kWebApp, "velmor_open_external", {{"url", terms}});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(sim->browser.finish(fail("xdg-open ended with status 3")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] could not open the browser: xdg-open ended with status 3\n");
  EXPECT_EQ(failed->error(), "could not open the browser: xdg-open ended with status 3");
  testing::internal::CaptureStderr();
  EXPECT_EQ(sim->call("main", kWebApp, "velmor_open_external", {{"url", "https://example.com/"}})->error(),
            "address is not allowed");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(sim->browser.opened(), (std::vector<std::string>{terms, terms}));
  // Nothing came in through the custom scheme.
  EXPECT_EQ(sim->call("main", kWebApp, "velmor_take_auth_callback")->value(), nullptr);
}

TEST_F(Dispatcher, ZoomIsATwoStateToggle) {
  auto first = sim->call("main", kWebApp, "velmor_window_zoom");
  EXPECT_TRUE(first->ok());
  EXPECT_EQ(first->value(), nullptr);
  EXPECT_TRUE(main().maximized);
  EXPECT_TRUE(sim->call("main", kWebApp, "velmor_window_zoom")->ok());
  EXPECT_FALSE(main().maximized);
}

TEST_F(Dispatcher, QuickZoomsToggleFromTheStateAskedForBeforeTheWindowManagerApplies) {
  main().defers_maximize = true;
  struct Case {
    const char* what;
    std::optional<std::optional<bool>> applied;  // what the window manager does between the calls
    std::vector<std::string> asked;              // the two requests
  } cases[] = {
      {"nothing in between", std::nullopt, {"maximize", "unmaximize"}},
      {"the first applied in between", std::optional<bool>(), {"maximize", "unmaximize"}},
      // The window's own state counts again once the window manager has changed it.
      {"restored by the person in between", std::optional<bool>(false), {"maximize", "maximize"}},
  };
  for (const auto& c : cases) {
    main().maximized = false;
    main().operations.clear();
    EXPECT_TRUE(sim->call("main", kWebApp, "velmor_window_zoom")->ok()) << c.what;
    if (c.applied) sim->apply_maximized("main", *c.applied);
    EXPECT_TRUE(sim->call("main", kWebApp, "velmor_window_zoom")->ok()) << c.what;
    sim->apply_maximized("main");
    std::vector<std::string> asked;
    for (const auto& op : main().operations) {
      if (op == "maximize" || op == "unmaximize") asked.push_back(op);
    }
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(main().maximized, c.asked.back() == "maximize") << c.what;
  }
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
  ASSERT_TRUE(app->create_window([] {
    auto other = shell::main_window_definition();
    other.label = "other";
    return other;
  }(), {}));
  for (const char* command : {"velmor_window_drag", "velmor_window_zoom"}) {
    EXPECT_EQ(direct(command, "other", kWebApp, Json::object()).result->error(), "window unavailable") << command;
  }
  for (auto* window : {&main(), sim->window("other")}) {
    EXPECT_EQ(window->drags, 0);
    EXPECT_FALSE(window->maximized);
  }
}

TEST_F(Dispatcher, WindowCommandsWithoutAMainWindowAnswerWindowUnavailable) {
  sim->request_close("main");  // no window-event hook keeps it
  ASSERT_EQ(app->find_window("main"), nullptr);
  for (const char* command : {"velmor_window_drag", "velmor_window_zoom"}) {
    EXPECT_EQ(direct(command, "main", kWebApp, Json::object()).result->error(), "window unavailable") << command;
  }
}

TEST_F(Dispatcher, TaskCommandRepliesExactlyOnceEvenWhenItsBodyFails) {
  struct Case {
    const char* name;
    std::function<Reply(const Invocation&)> body;
    bool ok;
    std::string text;
  } cases[] = {
      {"succeeds", [](const Invocation&) { return Reply::success("6.0.4"); }, true, "6.0.4"},
      {"fails", [](const Invocation&) { return Reply::failure("check: offline"); }, false, "check: offline"},
      {"throws", [](const Invocation&) -> Reply { throw std::runtime_error("boom"); }, false, "internal fault"},
      {"throws a non-exception", [](const Invocation&) -> Reply { throw 42; }, false, "internal fault"},
  };
  testing::internal::CaptureStderr();
  for (auto& c : cases) {
    dispatcher->attach(page_command_row("velmor_update_check"), {c.body, "internal fault"});
    auto result = sim->call("main", kWebApp, "velmor_update_check");
    EXPECT_FALSE(result->answered()) << c.name << ": answered before the task ran";
    runtime.run_until_idle();
    ASSERT_EQ(result->reply_count(), 1u) << c.name;
    EXPECT_EQ(result->ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? result->value().get<std::string>() : result->error(), c.text) << c.name;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] velmor_update_check failed: boom\n[velmor] velmor_update_check failed\n");
}

TEST_F(Dispatcher, BodyThatAnswersLaterTakesTheResponder) {
  std::optional<platform::Responder> kept;
  dispatcher->attach(page_command_row("velmor_update_check"),
                    {nullptr, "internal fault",
                     [&kept](const Invocation&, platform::Responder& responder) { kept = std::move(responder); }});
  auto later = sim->call("main", kWebApp, "velmor_update_check");
  runtime.run_until_idle();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(later->answered());
  std::move(*kept).succeed("6.0.4");
  ASSERT_EQ(later->reply_count(), 1u);
  EXPECT_EQ(later->value(), "6.0.4");

  // Throwing before it took the responder: the fault message, once.
  testing::internal::CaptureStderr();
  dispatcher->attach(page_command_row("velmor_update_check"),
                    {nullptr, "internal fault", [](const Invocation&, platform::Responder&) {
                       throw std::runtime_error("no client");
                     }});
  auto faulted = sim->call("main", kWebApp, "velmor_update_check");
  runtime.run_until_idle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] velmor_update_check failed: no client\n");
  ASSERT_EQ(faulted->reply_count(), 1u);
  EXPECT_EQ(faulted->error(), "internal fault");
}

TEST_F(Dispatcher, InlineBodyThatThrowsIsAnsweredWithItsFaultMessage) {
  testing::internal::CaptureStderr();
  dispatcher->attach(page_command_row("velmor_login_item_get"),
                    {[](const Invocation&) -> Reply { throw std::runtime_error("no service"); }, "login item fault"});
  auto r = sim->call("main", kWebApp, "velmor_login_item_get");
  ASSERT_EQ(r->reply_count(), 1u);
  EXPECT_EQ(r->error(), "login item fault");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] velmor_login_item_get failed: no service\n");
}

}  // namespace
}  // namespace velmor::bridge
