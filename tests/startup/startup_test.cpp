// Start-up and lifecycle on the in-memory backend.
#include "startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "bridge/auth_callback_state.h"
#include "menu/app_menu.h"
#include "menu/login_item.h"
#include "platform/sim/sim.backend.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/hosts.h"
#include "shell/shell_object.h"
#include "support/program.h"
#include "support/update_server.h"
#include "updates/update_check.h"

namespace velmor {
namespace {

// Starts the whole program on the in-memory desktop and checks what start-up, page calls, the
// menu, window closing and focus leave behind. Building a Program starts Velmor and, unless `run`
// is false, enters the loop where the set-up routine runs; that call comes back to the test, which
// then plays the desktop or the page through `p.sim` and reads what was recorded. Start-up happens
// inside the constructor, so faults are arranged in `prepare`, and standard error has to be
// captured before the Program exists. Without worker threads, delayed and queued work moves only
// when the test advances `p.clock` and drives the runtime.
const std::string kWebApp = "https://" + std::string(hosts::web_app) + "/";

using test_support::Program;

TEST(Startup, SetupRoutineCreatesTheMainWindowOnceVisibleAndFocusedOnTheStartPage) {
  Program p;
  // Has to come before any use of `p.sim`, which Program sets to null when the start fails.
  ASSERT_TRUE(p.velmor);
  // Comparing the whole list also proves that no second window was made.
  EXPECT_EQ(p.sim->created_windows(), std::vector<std::string>{"main"});
  auto* main = p.sim->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->address, "app://localhost/index.html");
  // The shell object, for top-level documents only, and nothing else.
  ASSERT_EQ(main->scripts.size(), 1u);
  EXPECT_EQ(main->scripts[0].source, shell::shell_object_script());
  EXPECT_TRUE(main->scripts[0].main_frame_only);
  EXPECT_EQ(p.sim->schemes(), std::vector<std::string>{"velmor"});
  EXPECT_EQ(p.sim->app_name(), "Velmor");
}

TEST(Startup, OnlyTheInstanceThatRunsSaysAlertsAreUnavailable) {
  // A desktop that has no alerts for this program.
  for (const bool hands_over : {false, true}) {
    // The message is written while Program is being constructed, so the capture opens first. With
    // `run` false the loop is not entered, which ties the message to the start itself and not to
    // the set-up routine.
    testing::internal::CaptureStderr();
    Program p({.prepare =
                   [&](sim::Backend& s) {
                     s.alerts.set_desktop({.available = false});
                     s.another_instance_runs = hands_over;
                   },
               .run = false});
    const std::string errors = testing::internal::GetCapturedStderr();
    // The start succeeds in both rounds: another running instance is not reported as a start
    // failure.
    ASSERT_TRUE(p.velmor);
    // Both sides are booleans: with `hands_over` false the text must be found, with true it must
    // be missing. The captured text is printed if they differ.
    EXPECT_EQ(errors.find("[velmor] native alerts unavailable") != std::string::npos, !hands_over) << errors;
  }
}

TEST(Startup, SignInStoreIsEmptyBeforeTheLoopRuns) {
  Program p({.run = false});
  ASSERT_TRUE(p.velmor);
  auto empty =
      p.velmor->auth_callbacks().pending.with_lock([](const std::deque<std::string>& queue) { return queue.empty(); });
  // Two answers are nested: the outer one tells whether `with_lock` gave a result at all, the
  // inner one is what the function returned about the queue.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty);
  // Nothing of the set-up routine has happened yet: no window exists before the loop.
  EXPECT_TRUE(p.sim->created_windows().empty());
  p.velmor->run();
  EXPECT_EQ(p.sim->created_windows(), std::vector<std::string>{"main"});
}

TEST(Startup, PageCallsReachTheDispatcherThroughThePermissionCheck) {
  Program p;
  auto zoom = p.sim->call("main", kWebApp, "velmor_window_zoom");
  EXPECT_EQ(zoom->value(), nullptr);
  EXPECT_TRUE(p.sim->window("main")->maximized);
  // Window and command are the same as in the call above; only the calling address differs, so the
  // address alone brings the refusal.
  EXPECT_EQ(p.sim->call("main", "https://other.example/", "velmor_window_zoom")->error(),
            "Command velmor_window_zoom not allowed by ACL");
}

// Walks the command table itself, so a new row is covered without touching this test. A command
// may well refuse here; what it may not do is stay silent, answer twice or be unknown to the
// dispatcher.
TEST(Startup, EveryRowOfTheCommandTableHasABody) {
  // Alerts off, so that their commands answer at once instead of prompting the user.
  Program p({.prepare = [](sim::Backend& s) { s.alerts.set_desktop({.available = false}); },
             .workers = 2,
             .update_server = std::make_unique<test_support::NothingNewer>()});
  testing::internal::CaptureStderr();  // the refusals say so there
  for (const auto& row : shell::page_commands) {
    const std::string name(row.name);
    platform::Json args = platform::Json::object();
    // The argument gets a value of its declared type, so that the call is not refused for a
    // missing or mistyped one. Every type other than string is given `false`, so a row with a
    // further type needs its own case here.
    if (row.argument) {
      args[std::string(row.argument->key)] =
          row.argument->type == shell::JsonType::string ? platform::Json("https://example.invalid/") : platform::Json(false);
    }
    auto r = p.sim->call("main", kWebApp, name, std::move(args));
    (void)p.sim->run_until_answered(*r);
    EXPECT_EQ(r->reply_count(), 1u) << name;
    // A successful call compares the empty string, which never equals the message; a failed one
    // may carry any error but this one.
    EXPECT_NE(r->ok() ? "" : r->error(), "Command " + name + " not found") << name;
  }
  (void)testing::internal::GetCapturedStderr();
}

TEST(Startup, ConfigurationThreadHasAnEightMebibyteStack) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  size_t stack_size = 0;
  // The body writes to this test's locals by reference and they are read straight afterwards, so
  // `run_on_large_stack` must not return before the body has ended.
  ASSERT_TRUE(run_on_large_stack([&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attr;
    // A failed ASSERT inside the lambda leaves only the lambda. `stack_size` then stays 0 and the
    // size check below fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack_size);
    pthread_attr_destroy(&attr);
  }));
  // A default id belongs to no thread, so this shows that the body ran at all; the next check
  // shows that it ran on a thread other than the caller's.
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, caller);
  // 8 << 20 is 8,388,608 bytes. The check is a lower bound, so a larger stack passes too.
  EXPECT_GE(stack_size, size_t{8} << 20);

  auto config = build_config_on_large_stack();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->windows.size(), 1u);
}

TEST(Startup, ApplicationThatCannotBeBuiltStopsTheStart) {
  testing::internal::CaptureStderr();
  Program p({.prepare = [](sim::Backend& s) { s.fail_init("no display"); }});
  // The start itself failed, so `p.sim` and `p.velmor` are null here and only the status and the
  // captured text can be examined.
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] error while building the Velmor app: no display\n");
}

TEST(Startup, WindowThatCannotBeCreatedIsAFatalSetupError) {
  testing::internal::CaptureStderr();
  // Windows are created by the set-up routine, so here the start succeeds and the status 1 comes
  // from `run()`.
  Program p({.prepare = [](sim::Backend& s) { s.fail_window_creation("no web view"); }});
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no web view"), std::string::npos);
}

TEST(Startup, SetupHandlesTheLaunchDeepLinksFirstThenEachDelivery) {
  Program p({.prepare = [](sim::Backend& s) {
    s.set_launch_addresses(std::vector<std::string>{"velmor://auth/callback?code=1", "velmor://auth/callback?code=2"});
  }});
  // The constructor has already run the set-up routine, so this address arrives behind the two
  // launch addresses.
  p.sim->open_deep_links({"velmor://auth/callback?code=3"});
  for (const char* expected : {"velmor://auth/callback?code=1", "velmor://auth/callback?code=2",
                               "velmor://auth/callback?code=3"}) {
    // Each call takes one address off the front, so the loop reads 1, 2, 3 in order of arrival and
    // the call after it finds null.
    EXPECT_EQ(p.sim->call("main", kWebApp, "velmor_take_auth_callback")->value(), expected);
  }
  EXPECT_EQ(p.sim->call("main", kWebApp, "velmor_take_auth_callback")->value(), nullptr);
}

TEST(Startup, LaunchAddressesThatCannotBeReadAreAFatalSetupError) {
  testing::internal::CaptureStderr();
  Program p({.prepare = [](sim::Backend& s) { s.set_launch_addresses(unexpected(Error{"no launch arguments"})); }});
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no launch arguments"), std::string::npos);
}

TEST(Startup, TheMainWindowSendsPaymentPagesAndPopUpsToTheSystemBrowser) {
  Program p;
  const std::string checkout = "https://" + std::string(hosts::payment[0]) + "/c/pay/cs_1";
  p.sim->page_load("main", platform::PageLoad::Stage::started, kWebApp + "billing");
  // Makes the web app the current document. The first payment address below is let through to the
  // browser on that ground, without any further argument.
  p.sim->commit_document("main");
  EXPECT_EQ(p.sim->navigation("main", checkout), platform::NavigationDecision::cancel);
  EXPECT_EQ(p.sim->navigation("main", kWebApp + "settings"), platform::NavigationDecision::allow);
  EXPECT_FALSE(p.sim->new_window("main", "http://example.com/help", 1));
  EXPECT_FALSE(p.sim->new_window("main", "mailto:someone@example.com", 2));
  // A page the web app linked to sends nobody to pay without a person's action.
  p.sim->page_load("main", platform::PageLoad::Stage::started, "https://example.com/");
  p.sim->commit_document("main");
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.sim->navigation("main", checkout + "?again"), platform::NavigationDecision::cancel);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] refused a payment page without a user action\n");
  EXPECT_EQ(p.sim->navigation("main", checkout + "?clicked", 3), platform::NavigationDecision::cancel);
  // `cancel` is the answer both for a page handed to the browser and for one refused, so only this
  // list tells them apart. The `?again` address and the mail address are missing from it, and the
  // different endings show which attempt got through.
  EXPECT_EQ(p.sim->browser.opened(),
            (std::vector<std::string>{checkout, "http://example.com/help", checkout + "?clicked"}));
}

TEST(Startup, SetupSwitchesOpenAtLoginOnOnceThenInstallsTheMenu) {
  Program p;
  ASSERT_EQ(p.exit_status, 0);
  EXPECT_EQ(p.sim->login_items.register_calls(), 1);
  // `read_file` gives an empty string for a file it cannot read, so this also proves that the
  // marker was written.
  EXPECT_EQ(test_support::read_file(p.home.folders().data_folder / "autostart-defaulted"), "1");
  ASSERT_NE(p.sim->menu(), nullptr);
  const auto& app_menu = p.sim->menu()->entries.front()->items();
  // Stops the test on a shorter menu, before the entries up to index 10 are read.
  ASSERT_EQ(app_menu.size(), 11u);
  EXPECT_EQ(app_menu[1]->id(), menu::open_settings_id);
  EXPECT_EQ(app_menu[2]->id(), menu::check_updates_id);
  EXPECT_EQ(app_menu[10]->id(), menu::open_at_login_id);
  EXPECT_TRUE(app_menu[10]->checked());
  // Compares the item itself, not its id: the program must hold the very entry shown in the menu,
  // or later changes to the check mark would not be seen there.
  EXPECT_EQ(p.velmor->open_at_login().item, app_menu[10]);
}

TEST(Startup, UnknownUserFoldersAreAFatalSetupError) {
  testing::internal::CaptureStderr();
  // Program fills in the folders before it calls `prepare`, so this reset is what the start sees.
  Program p({.prepare = [](sim::Backend& s) { s.user_folders.reset(); }});
  EXPECT_EQ(p.exit_status, 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("data folder"), std::string::npos);
  // Neither the login item nor the menu may be touched after the failure. `p.sim` is still usable
  // because the error arose in the loop, not in the start.
  EXPECT_EQ(p.sim->login_items.register_calls(), 0);
  EXPECT_EQ(p.sim->menu(), nullptr);
}

TEST(Startup, MenuClicksReachTheMenuHandler) {
  Program p;
  auto* main = p.sim->window("main");
  p.sim->click_menu("open-settings");
  EXPECT_EQ(main->evaluated, std::vector<std::string>{"location.hash = '#settings';"});
  // Set-up has already switched open-at-login on, so this click switches it off, and the page is
  // told `false`.
  p.sim->click_menu("open-at-login");
  EXPECT_EQ(p.sim->login_items.status(), platform::LoginItemService::Status::not_registered);
  EXPECT_EQ(main->evaluated.back(), "window.__velmorLoginItem && window.__velmorLoginItem(false);");
}

TEST(Startup, TheLoginItemCommandsAnswerThePage) {
  using Status = platform::LoginItemService::Status;
  Program p;
  auto mark = p.velmor->open_at_login().item;
  EXPECT_EQ(p.sim->call("main", kWebApp, "velmor_login_item_get")->value(), true);
  EXPECT_EQ(p.sim->call("main", kWebApp, "velmor_login_item_set", {{"on", false}})->value(), false);
  EXPECT_EQ(p.sim->login_items.status(), Status::not_registered);
  EXPECT_FALSE(mark->checked());
  EXPECT_EQ(p.sim->call("main", kWebApp, "velmor_login_item_get")->value(), false);
  // The argument reader refuses a string before the body runs: nothing is touched.
  auto refused = p.sim->call("main", kWebApp, "velmor_login_item_set", {{"on", "true"}});
  EXPECT_FALSE(refused->ok());
  // `rfind` from position 0 is a test for a prefix; the reader's own explanation after the colon
  // is left open.
  EXPECT_EQ(refused->error().rfind("invalid args `on` for command `velmor_login_item_set`: ", 0), 0u) << refused->error();
  EXPECT_EQ(p.sim->login_items.register_calls(), 1);  // the default's, at start
  EXPECT_EQ(p.sim->login_items.status(), Status::not_registered);
}

TEST(Startup, TheUpdateCheckCommandAsksTheUpdateServer) {
  auto client = std::make_unique<test_support::NothingNewer>();
  // Taken before the client is moved into the options. Only ownership moves, not the object, so
  // the reference stays good while the program keeps its client.
  auto& server = *client;
  Program p({.update_server = std::move(client)});
  auto r = p.sim->call("main", kWebApp, "velmor_update_check");
  p.velmor->runtime().run_until_idle();
  ASSERT_EQ(r->reply_count(), 1u);
  EXPECT_EQ(r->value(), nullptr);
  EXPECT_EQ(server.requests(), 1);
}

// The silent check waits for the main window's first page, so that on a slow machine it
// does not compete with it; later pages start no other check.
TEST(Startup, TheSilentUpdateCheckCountsItsDelayFromTheFirstLoadedPage) {
  auto client = std::make_unique<test_support::NothingNewer>();
  auto& server = *client;
  Program p({.update_server = std::move(client)});
  // Moving the clock runs nothing by itself; the runtime has to be driven afterwards for work that
  // has come due.
  const auto wait = [&p](rt::Duration d) {
    p.clock.advance(d);
    p.velmor->runtime().run_until_idle();
  };
  testing::internal::CaptureStderr();
  // Twice the delay without a page: a count that began at start-up would have sent its request by
  // now.
  wait(updates::startup_check_delay * 2);
  EXPECT_EQ(server.requests(), 0);

  p.sim->page_load("main", platform::PageLoad::Stage::committed, kWebApp);
  // A full delay after `committed` still brings no request, so only `finished` starts the count.
  wait(updates::startup_check_delay);
  EXPECT_EQ(server.requests(), 0);
  p.sim->page_load("main", platform::PageLoad::Stage::finished, kWebApp);
  // One millisecond short of the delay, then exactly on it: the two steps pin the moment of the
  // request.
  wait(updates::startup_check_delay - std::chrono::milliseconds(1));
  EXPECT_EQ(server.requests(), 0);
  wait(std::chrono::milliseconds(1));
  EXPECT_EQ(server.requests(), 1);

  p.sim->page_load("main", platform::PageLoad::Stage::finished, kWebApp);
  wait(updates::startup_check_delay * 2);
  EXPECT_EQ(server.requests(), 1);
  testing::internal::GetCapturedStderr();
}

TEST(Startup, TheUpdateInstallCommandChecksAgainFirst) {
  // An update server that no longer offers anything newer.
  auto client = std::make_unique<test_support::NothingNewer>();
  auto& server = *client;
  Program p({.update_server = std::move(client)});
  testing::internal::CaptureStderr();
  auto r = p.sim->call("main", kWebApp, "velmor_update_install");
  p.velmor->runtime().run_until_idle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] update install failed, nothing to install: the update went away\n");
  ASSERT_EQ(r->reply_count(), 1u);
  EXPECT_EQ(r->error(), "nothing to install: the update went away");
  const auto requests = server.requests_seen();
  ASSERT_EQ(requests.size(), 1u);
  // The check made ahead of an install sets no time limit on its request.
  EXPECT_EQ(requests[0].time_limit, std::nullopt);
}

TEST(Lifecycle, CloseHidesTheWindowAndReopenBringsItBack) {
  Program p;
  auto* main = p.sim->window("main");
  // A mark in the window's record. Finding it alone after the reopen shows that the page was kept
  // and that no script was run in it.
  main->evaluated.push_back("page state");
  // The backend only reports the request: the window stays because the program keeps it.
  EXPECT_TRUE(p.sim->request_close("main"));
  EXPECT_TRUE(p.sim->closed_windows().empty());
  ASSERT_EQ(p.sim->window("main"), main);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(p.sim->exit_status());  // the process keeps running

  p.sim->reopen(false);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->evaluated, std::vector<std::string>{"page state"});

  // Visible already: reopen still focuses; a failing show does not stop the focus.
  main->focused = false;
  main->failures["show"] = "cannot show";
  p.sim->reopen(true);
  EXPECT_TRUE(main->focused);
  // The failed show is recorded too, which proves that it was tried before the focus and not
  // skipped.
  EXPECT_EQ(std::vector<std::string>(main->operations.end() - 2, main->operations.end()),
            (std::vector<std::string>{"show", "focus"}));
}

TEST(Lifecycle, QuitEndsTheLoop) {
  Program p;
  // `run()` has returned to the test, yet the loop has not ended: there is no exit status until
  // the quit.
  ASSERT_FALSE(p.sim->exit_status());
  p.sim->exit_requested(0);
  EXPECT_EQ(p.sim->exit_status(), 0);
  EXPECT_FALSE(p.velmor->app().post([] {}));  // the loop is gone
}

TEST(Lifecycle, FocusRefreshesTheOpenAtLoginCheckMarkOnceRegistered) {
  // Before the set-up routine has built the menu, focus finds no check item: harmless.
  Program early({.run = false});
  // The set-up routine has not run, so the test makes the main window itself to have something to
  // focus.
  ASSERT_TRUE(early.velmor->app().create_window(shell::main_window_definition(), {}));
  early.sim->set_focus("main", true);

  Program p;
  auto item = p.velmor->open_at_login().item;
  // Changes only the desktop's side; the check mark keeps its old state until the window gains
  // focus.
  p.sim->login_items.set_status(platform::LoginItemService::Status::not_registered);
  p.sim->set_focus("main", true);
  EXPECT_FALSE(item->checked());
  p.sim->login_items.set_status(platform::LoginItemService::Status::enabled);
  p.sim->set_focus("main", true);
  EXPECT_TRUE(item->checked());

  // Switched off in the system's settings while in the background.
  p.sim->login_items.set_status(platform::LoginItemService::Status::requires_approval);
  p.sim->set_focus("main", false);
  EXPECT_TRUE(item->checked());  // losing focus changes nothing
  p.sim->set_focus("main", true);
  // A registration still waiting for approval counts as off: of the statuses tried here, only
  // `enabled` sets the mark.
  EXPECT_FALSE(item->checked());
}

}  // namespace
}  // namespace velmor
