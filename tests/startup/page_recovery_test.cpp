// The main window through engine faults, on the in-memory backend with the program's
// own runtime on a manual clock: what it loads, when, and what it leaves alone.
#include "shell/page_recovery.h"

#include <gtest/gtest.h>

#include "bridge/auth_callback_state.h"
#include "platform/sim/sim.backend.h"
#include "shell/config.h"
#include "shell/hosts.h"
#include "support/program.h"
#include "support/update_server.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using platform::PageFault;
using Stage = platform::PageLoad::Stage;

const std::string kWebApp = "https://" + std::string(hosts::web_app) + "/";

// The program with the main window on the start page, the updater finding nothing newer.
struct Program : test_support::Program {
  Program() : test_support::Program({.update_server = std::make_unique<test_support::NothingNewer>()}) {}

  // A load that fails; the answer is whether the program takes the error page's place.
  bool fail_load(const std::string& address) {
    sim->page_load("main", Stage::started, address);
    const bool taken = sim->page_fault("main", PageFault::failed_load(address, "Could not connect"));
    sim->page_load("main", Stage::finished, address);
    return taken;
  }
  void process_ends(PageFault::Ending why = PageFault::Ending::crashed) {
    sim->page_fault("main", PageFault::ended(why));
  }
  void pass(rt::Duration time) {
    clock.advance(time);
    velmor->runtime().run_until_idle();
    sim->run_until_idle();
  }
  // What the program loaded into the window since the last look, in order: fresh loads as
  // themselves, in-place replacements as "replace <address>".
  std::vector<std::string> loads() {
    std::vector<std::string> out;
    for (auto& n : main_window().navigations) out.push_back(n);
    const std::string head = "window.location.replace(", tail = ");";
    for (auto& e : main_window().evaluated) {
      if (e.rfind(head, 0) != 0) continue;
      const auto quoted = e.substr(head.size(), e.size() - head.size() - tail.size());
      out.push_back("replace " + platform::Json::parse(quoted).get<std::string>());
    }
    main_window().navigations.clear();
    main_window().evaluated.clear();
    return out;
  }
};

const std::string kHandOver = shell::hand_over_address();
const std::string kStopped = shell::page_stopped_address();
const std::string kCannotReach = shell::cannot_reach_address();

TEST(PageRecovery, AnEndedProcessReloadsOnceThenThePageStoppedPageThenAutomaticAgain) {
  Program p;
  p.load_page(kWebApp);
  testing::internal::CaptureStderr();
  p.process_ends(PageFault::Ending::memory_limit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] the page's web process ended (it exceeded its memory limit): loading the web app again\n");
  EXPECT_EQ(p.loads(), std::vector<std::string>{kHandOver});
  p.load_page(kHandOver);

  // Ending again soon after would loop: the user is asked instead.
  p.pass(10s);
  testing::internal::CaptureStderr();
  p.process_ends();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] the page's web process ended again (it crashed or was killed): showing the page-stopped page\n");
  EXPECT_EQ(p.loads(), std::vector<std::string>{kStopped});
  p.load_page(kStopped);

  // The page's button hands over (the engine's doing); the next ending reloads by itself.
  p.load_page(kHandOver);
  p.process_ends();
  EXPECT_EQ(p.loads(), std::vector<std::string>{kHandOver});
}

TEST(PageRecovery, EndingsFarApartEachReloadByThemselves) {
  Program p;
  p.load_page(kWebApp);
  for (int round = 0; round < 3; ++round) {
    p.process_ends();
    EXPECT_EQ(p.loads(), std::vector<std::string>{kHandOver}) << round;
    p.load_page(kHandOver);
    p.pass(31s);
  }
}

TEST(PageRecovery, AHungProcessIsEndedAfterTheGraceAndThePageStoppedPageOffered) {
  Program p;
  p.load_page(kWebApp);
  p.sim->page_fault("main", PageFault::of(PageFault::Kind::unresponsive));
  p.pass(4s);
  EXPECT_EQ(p.main_window().ended_web_processes, 0);
  EXPECT_TRUE(p.loads().empty());
  testing::internal::CaptureStderr();
  p.pass(1s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] the page stopped answering: ending its web process\n");
  EXPECT_EQ(p.main_window().ended_web_processes, 1);
  EXPECT_EQ(p.loads(), std::vector<std::string>{kStopped});
  // The engine reports the ending the program asked for: nothing more happens.
  p.process_ends(PageFault::Ending::ended_by_program);
  EXPECT_TRUE(p.loads().empty());
  p.load_page(kStopped);
  p.load_page(kHandOver);
  EXPECT_TRUE(p.loads().empty());
}

TEST(PageRecovery, ASlowPageThatAnswersAgainInTimeIsLeftAlone) {
  Program p;
  p.load_page(kWebApp);
  p.sim->page_fault("main", PageFault::of(PageFault::Kind::unresponsive));
  p.pass(3s);
  p.sim->page_fault("main", PageFault::of(PageFault::Kind::responsive));
  p.pass(1min);
  EXPECT_EQ(p.main_window().ended_web_processes, 0);
  EXPECT_TRUE(p.loads().empty());
  // A later hang gets its own full grace.
  p.sim->page_fault("main", PageFault::of(PageFault::Kind::unresponsive));
  p.pass(4s);
  EXPECT_EQ(p.main_window().ended_web_processes, 0);
  p.pass(1s);
  EXPECT_EQ(p.main_window().ended_web_processes, 1);
}

TEST(PageRecovery, AnUnreachableWebAppAtStartIsRetriedWithBackOffUntilItLoads) {
  Program p;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(p.fail_load(kHandOver));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] cannot reach the web app (Could not connect): showing the cannot-reach page and trying again\n");
  // The start page is replaced, as it replaces itself.
  EXPECT_EQ(p.loads(), std::vector<std::string>{"replace " + kCannotReach});
  p.load_page(kCannotReach);

  // Retries after 1, 2, 4, 8, 16, 30, 30 seconds, each as the start page's hand-over.
  for (auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
    p.pass(wait - 1ms);
    EXPECT_TRUE(p.loads().empty()) << wait.count();
    p.pass(1ms);
    EXPECT_EQ(p.loads(), std::vector<std::string>{"replace " + kHandOver}) << wait.count();
    EXPECT_TRUE(p.fail_load(kHandOver));
    EXPECT_TRUE(p.loads().empty());  // the cannot-reach page is still up
  }
  // The network comes back: at once.
  p.sim->network_changed(false);
  EXPECT_TRUE(p.loads().empty());
  p.sim->network_changed(true);
  EXPECT_EQ(p.loads(), std::vector<std::string>{"replace " + kHandOver});
  p.load_page(kHandOver);
  // Loaded: no retry is left over, and later failures are the engine's to show.
  p.pass(10min);
  EXPECT_TRUE(p.loads().empty());
  p.sim->network_changed(true);
  EXPECT_TRUE(p.loads().empty());
  EXPECT_FALSE(p.fail_load(kWebApp + "#settings"));
}

TEST(PageRecovery, AClickOnTheCannotReachPageRetriesAndTheScheduleGoesOn) {
  Program p;
  ASSERT_TRUE(p.fail_load(kHandOver));
  p.load_page(kCannotReach);
  p.loads();
  // The page's button hands over itself; it fails too and takes the place of the try
  // due after 1 s: the next one comes after the following step of the back-off.
  EXPECT_TRUE(p.fail_load(kHandOver));
  p.pass(1s);
  EXPECT_TRUE(p.loads().empty());
  p.pass(1s);
  EXPECT_EQ(p.loads(), std::vector<std::string>{"replace " + kHandOver});
}

TEST(PageRecovery, OnlyTheWebAppsFirstLoadIsTheProgramsToShow) {
  Program p;
  EXPECT_FALSE(p.fail_load("https://elsewhere.test/"));
  p.load_page(kWebApp);
  EXPECT_FALSE(p.fail_load(kWebApp + "other"));
  p.pass(10min);
  EXPECT_TRUE(p.loads().empty());
  // A reload after a fault is a first load again: its failure is the program's.
  p.process_ends();
  EXPECT_EQ(p.loads(), std::vector<std::string>{kHandOver});
  EXPECT_TRUE(p.fail_load(kHandOver));
  // The process is gone with its document: the page comes as a fresh load.
  EXPECT_EQ(p.loads(), std::vector<std::string>{kCannotReach});
}

TEST(PageRecovery, NothingOfTheProgramsStateGoesWithThePage) {
  Program p;
  p.load_page(kWebApp);
  bridge::AuthCallbackState* auth = &p.velmor->auth_callbacks();
  ASSERT_TRUE(auth->pending.with_lock([](std::deque<std::string>& q) { q.push_back("velmor://auth/callback#a"); }));
  auto listen = p.sim->call("main", kWebApp, "event:listen", {{"event", "push-route"}});
  ASSERT_TRUE(listen->ok());
  const auto login_before = p.sim->login_items.status();

  p.process_ends();
  // The dead document listens to nothing; a new one subscribes as after any load.
  p.velmor->app().emit("push-route", "/inbox");
  EXPECT_TRUE(p.main_window().delivered_events().empty());
  p.load_page(kHandOver);
  ASSERT_TRUE(p.sim->call("main", kWebApp, "event:listen", {{"event", "push-route"}})->ok());
  p.velmor->app().emit("push-route", "/inbox");
  EXPECT_EQ(p.main_window().delivered_events().size(), 1u);

  auto pending = auth->pending.with_lock([](const std::deque<std::string>& q) { return q; });
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, std::deque<std::string>{"velmor://auth/callback#a"});
  EXPECT_EQ(p.sim->login_items.status(), login_before);
}

}  // namespace
}  // namespace velmor
