// Opened alerts: presentation while in front, the pending route, the page's listener
// and the main window's page loads.
#include <gtest/gtest.h>

#include "alerts_fixture.h"
#include "alerts/routing.h"
#include "alerts/setup.h"
#include "platform/page_api.h"
#include "shell/config.h"
#include "shell/hosts.h"

namespace velmor::alerts {
namespace {

using testing::AlertProgram;
using testing::BareApplication;
using testing::Json;
using testing::web_app_page;

// Kept as a string because a test below joins it with a port to build an address on the web app's
// host that is not the web app's page.
const std::string host(hosts::web_app);
using testing::page_texts::unavailable;

// The page's notification_listener_ready: the route, null, or the failure text.
Json listener_ready(AlertProgram& p, const std::string& address = web_app_page) {
  // Success and failure are folded into one Json so that a test can compare either with a single
  // EXPECT_EQ. A refusal comes back as a plain string and looks just like a route with the same
  // text.
  auto ready = p.call("notification_listener_ready", address);
  p.finish(ready);
  return ready->ok() ? ready->value() : Json(ready->error());
}

// The user opens an alert; the main thread does what it was handed.
void open_alert(AlertProgram& p, const Json& user_info) {
  // Opening only hands the event over; its effects on the window and the page are there once the
  // main thread has run until idle. Tests can therefore check results as soon as this helper
  // returns.
  EXPECT_TRUE(p.sim->alerts.open_alert(user_info)) << "the program listens for opened alerts";
  p.sim->run_until_idle();
}

// Clears both flags and the recorded operations, so that whatever a test sees afterwards was
// caused by the alert it opens next and not by the start of the program.
void hide_main_window(AlertProgram& p) {
  p.main_window().visible = p.main_window().focused = false;
  p.main_window().operations.clear();
}

// Presenting an alert only picks its style. The route list stays empty because a route is sent
// when the user opens the alert, not when it is shown.
TEST(AlertEvents, AlertsInFrontShowAsBannerWithSound) {
  AlertProgram p;
  EXPECT_EQ(p.sim->alerts.present_alert(),
            std::optional<platform::AlertStyle>({.show = true, .sound = true, .badge = false}));
  EXPECT_TRUE(p.routes_received().empty());
}

// Follows one route twice: first as an event to the listening page, then as the reply to the
// reloaded page's ready call.
TEST(Routing, AListeningPageGetsTheRouteAtOnceAndAgainAfterAReload) {
  AlertProgram p;
  p.listen_for_routes();
  EXPECT_EQ(listener_ready(p), nullptr);
  hide_main_window(p);
  open_alert(p, {{"route", "/inbox/42"}});
  EXPECT_TRUE(p.main_window().visible);
  EXPECT_TRUE(p.main_window().focused);
  // The exact list also fixes the order: the window is shown and focused before the event script
  // runs in it. It holds just these three because hide_main_window emptied the record.
  EXPECT_EQ(p.main_window().operations, (std::vector<std::string>{"show", "focus", "eval"}));
  EXPECT_EQ(p.main_window().evaluated.back(),
            platform::page_api::event_dispatch_script(platform::page_api::push_route_event, "/inbox/42"));
  EXPECT_EQ(p.routes_received(), std::vector<Json>{"/inbox/42"});

  p.load_page(web_app_page);  // the route stayed pending
  p.listen_for_routes();
  // Asking takes the pending route, so the first call after the reload gets it and the second gets
  // null. Sending the event earlier had not used it up.
  EXPECT_EQ(listener_ready(p), "/inbox/42");
  EXPECT_EQ(listener_ready(p), nullptr);
  // Still one event in total: the reloaded page got its copy as the command's reply, not as a
  // second dispatch.
  EXPECT_EQ(p.routes_received().size(), 1u);
}

// Being subscribed is not enough. Until the page has called notification_listener_ready no event
// is sent, though the window is brought to the front all the same, and the route waits for that
// call.
TEST(Routing, APageNotListeningYetGetsTheRouteWhenItIsReady) {
  AlertProgram p;
  p.listen_for_routes();  // subscribed, but not ready
  hide_main_window(p);
  open_alert(p, {{"route", "/billing"}});
  EXPECT_TRUE(p.main_window().visible);
  EXPECT_TRUE(p.main_window().focused);
  EXPECT_TRUE(p.routes_received().empty());
  EXPECT_EQ(listener_ready(p), "/billing");
  EXPECT_EQ(listener_ready(p), nullptr);  // twice with nothing opened between: null
}

TEST(Routing, TheRouteIsTheTextUnderRouteOrElseEmpty) {
  // One slash and 1,048,576 letters, 1,048,577 bytes in all, to show that a long route is passed
  // on whole.
  const std::string long_route = "/" + std::string(1 << 20, 'r');
  struct Case {
    const char* what;
    Json user_info;
    std::string route;
  } cases[] = {
      {"a route", {{"route", "/settings#plan"}}, "/settings#plan"},
      {"no route", Json::object(), ""},
      {"other keys only", {{"aps", {{"alert", "hi"}}}, {"routes", "/x"}}, ""},
      {"a number", {{"route", 42}}, ""},
      {"null", {{"route", nullptr}}, ""},
      {"a boolean", {{"route", true}}, ""},
      {"a list", {{"route", {"/a"}}}, ""},
      {"a dictionary", {{"route", {{"path", "/a"}}}}, ""},
      {"the empty text", {{"route", ""}}, ""},
      {"any text", {{"route", "\xE2\x9C\x93 ../../etc\"<script>"}}, "\xE2\x9C\x93 ../../etc\"<script>"},
      {"a megabyte", {{"route", long_route}}, long_route},
  };
  // One program serves all the cases. That works because each round ends with a ready call that
  // takes the pending route, so the next case starts with nothing pending and a page that still
  // listens.
  AlertProgram p;
  p.listen_for_routes();
  (void)listener_ready(p);
  for (const auto& c : cases) {
    // Routes pile up across the cases, so the check is for growth by exactly one. The assertion
    // has to hold before back() is read, or a missing event would be compared with the previous
    // case's route.
    const size_t before = p.routes_received().size();
    open_alert(p, c.user_info);
    ASSERT_EQ(p.routes_received().size(), before + 1) << c.what;
    EXPECT_EQ(p.routes_received().back(), Json(c.route)) << c.what;
    EXPECT_EQ(listener_ready(p), Json(c.route)) << c.what << ": the empty text is a route, not null";
  }
}

// There is one pending route, not a queue: the second alert replaces the first, and the null that
// follows shows that "/first" was not kept behind it.
TEST(Routing, OfTwoAlertsBeforeThePageIsReadyTheSecondWins) {
  AlertProgram p;
  open_alert(p, {{"route", "/first"}});
  open_alert(p, {{"route", "/second"}});
  EXPECT_EQ(listener_ready(p), "/second");
  EXPECT_EQ(listener_ready(p), nullptr);
}

// Only a new document of the main frame ends the page's listener. A load that never
// commits leaves the page on the screen, listening: a payment link that the navigation
// handler sends to the browser starts and ends without one.
TEST(Routing, OnlyANewDocumentEndsThePagesListener) {
  using Stage = platform::PageLoad::Stage;
  const std::string payment = "https://" + std::string(hosts::payment[0]) + "/c/pay/cs_1";
  // The stages in loads are reported in order after the page has said it listens; listening tells
  // whether the next route should still reach it as an event. Only the cases with a committed
  // stage expect false.
  struct Case {
    std::string what;
    std::vector<std::pair<Stage, std::string>> loads;
    bool listening;
  } cases[] = {
      {"a payment link that never commits", {{Stage::started, payment}, {Stage::finished, payment}}, true},
      {"a load that starts on the web app and is stopped", {{Stage::started, web_app_page}}, true},
      {"the page's own load finishing", {{Stage::finished, web_app_page}}, true},
      {"a new document of the web app", {{Stage::started, web_app_page}, {Stage::committed, web_app_page}}, false},
      {"a new document elsewhere",
       {{Stage::started, payment}, {Stage::committed, payment}, {Stage::finished, payment}},
       false},
  };
  // A new program for each case, since a listener ended by one case would change the result of the
  // next.
  for (const auto& c : cases) {
    AlertProgram p;
    p.listen_for_routes();
    (void)listener_ready(p);
    for (const auto& [stage, address] : c.loads) p.sim->page_load("main", stage, address);
    hide_main_window(p);
    open_alert(p, {{"route", "/r"}});
    EXPECT_TRUE(p.main_window().visible) << c.what;
    // For the payment link, started and finished arrive without committed, so the event list is
    // {"/r"}. With committed in between the list is empty, and the route is only found by the
    // ready call below.
    EXPECT_EQ(p.routes_received(), c.listening ? std::vector<Json>{"/r"} : std::vector<Json>{}) << c.what;
    // The route stays pending for the page that says it listens.
    EXPECT_EQ(listener_ready(p), "/r") << c.what;
  }
}

TEST(Routing, OtherWindowsLoadsLeaveTheListenerAlone) {
  AlertProgram p;
  // A copy of the main window's definition that differs only in its label, so the label alone
  // decides whose loads count.
  auto other = shell::main_window_definition();
  other.label = "other";
  ASSERT_TRUE(p.app().create_window(other, {}));
  p.listen_for_routes();
  (void)listener_ready(p);
  // The same started, committed, finished series ends the listener when the main window reports
  // it.
  p.sim->page_load("other", platform::PageLoad::Stage::started, "https://other.example/");
  p.sim->page_load("other", platform::PageLoad::Stage::committed, "https://other.example/");
  p.sim->page_load("other", platform::PageLoad::Stage::finished, "https://other.example/");
  open_alert(p, {{"route", "/r"}});
  EXPECT_EQ(p.routes_received(), std::vector<Json>{"/r"});
}

TEST(Routing, OnlyTheMainWindowShowingTheWebAppMayTakeTheRoute) {
  AlertProgram p;
  open_alert(p, {{"route", "/kept"}});
  // Neither refused call may use up the route, which is why the allowed page asks last and must
  // still find "/kept". The second address differs from the web app's by its port and is turned
  // down with the access list's message instead of the page text.
  EXPECT_EQ(listener_ready(p, "app://localhost/index.html"), unavailable);
  EXPECT_EQ(listener_ready(p, "https://" + host + ":8443/"), "Command notification_listener_ready not allowed by ACL");
  EXPECT_EQ(listener_ready(p), "/kept");
}

TEST(Routing, APoisonedStateDropsTheRouteButStillCompletesAndShows) {
  AlertProgram p;
  p.listen_for_routes();
  (void)listener_ready(p);
  // Poisoned only after the page has said it listens, so the missing event below comes from the
  // poisoned state and not from a page that was not ready.
  p.poison_state();
  hide_main_window(p);
  open_alert(p, {{"route", "/lost"}});
  // Bringing the window forward does not depend on the alert state, so the user's click still has
  // a visible effect when the route is lost.
  EXPECT_TRUE(p.main_window().visible);
  EXPECT_TRUE(p.routes_received().empty());
  EXPECT_EQ(listener_ready(p), unavailable);
  p.sim->page_load("main", platform::PageLoad::Stage::started, web_app_page);  // ignored, no crash
}

TEST(Routing, WhenTheDesktopCannotDeliverAlertsThePageIsToldSo) {
  AlertProgram p([](sim::Backend& s) { s.alerts.set_desktop({.delivers_events = false}); });
  EXPECT_EQ(listener_ready(p), unavailable);
}

TEST(Routing, WithoutAMainWindowTheRouteWaits) {
  BareApplication bare;
  setup_push_alerts(bare.push);
  ASSERT_TRUE(bare.sim->alerts.open_alert({{"route", "/waiting"}}));
  bare.sim->run_until_idle();
  // Called directly on the push state, as this application has no page to send the command from.
  // The route was stored although there was no window to show.
  EXPECT_EQ(notification_listener_ready(*bare.push).value, "/waiting");
}

}  // namespace
}  // namespace velmor::alerts
