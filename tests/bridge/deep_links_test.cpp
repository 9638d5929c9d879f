// Deep links on the in-memory backend: sign-in callbacks queued for the page, billing
// returns that bring the main window back, and everything else ignored.
#include "bridge/deep_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "bridge/auth_callback_state.h"
#include "bridge/plan_credits.h"
#include "platform/sim/sim.backend.h"
#include "shell/config.h"
#include "shell/hosts.h"
#include "support/sim_app.h"

namespace velmor::bridge {
namespace {

using platform::Json;

const std::string kApp = "https://" + std::string(hosts::web_app);

std::string callback(int n) { return "velmor://auth/callback?code=" + std::to_string(n); }

struct DeepLinks : testing::Test {
  AuthCallbackState state;
  test_support::SimApp desktop;
  sim::Backend* sim = desktop.sim;
  std::unique_ptr<platform::Application>& app = desktop.app;

  void SetUp() override {
    desktop.create_main_window();
    main().address = kApp + "/inbox";
    ASSERT_TRUE(deliver_deep_links(*app, {*app, state}));
  }
  sim::SimWindow& main() { return *sim->window("main"); }

  // Every pending callback, oldest first, as the page takes them.
  std::vector<std::string> take_all() {
    std::vector<std::string> taken;
    for (;;) {
      const platform::Reply reply = take_auth_callback(state);
      EXPECT_TRUE(reply.ok) << reply.value.dump();
      if (!reply.ok || reply.value.is_null()) return taken;
      taken.push_back(reply.value.get<std::string>());
    }
  }
};

TEST_F(DeepLinks, TakingFromAnEmptyStoreGivesNull) {
  const platform::Reply reply = take_auth_callback(state);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
}

TEST_F(DeepLinks, CallbacksAreTakenOnceInArrivalOrder) {
  sim->open_deep_links({callback(1)});
  sim->open_deep_links({callback(2)});
  EXPECT_EQ(take_all(), (std::vector<std::string>{callback(1), callback(2)}));
  EXPECT_EQ(take_all(), std::vector<std::string>{});
  // Taking one makes room and forgets it: it may come again.
  sim->open_deep_links({callback(1)});
  EXPECT_EQ(take_all(), std::vector<std::string>{callback(1)});
}

TEST_F(DeepLinks, AtMostEightWaitTheNewestWinAndDuplicatesAreQueuedOnce) {
  // Eight links injected by another program fill the queue; the genuine ninth still
  // gets through, and the oldest goes with a line.
  for (int i = 1; i <= 8; ++i) sim->open_deep_links({callback(i)});
  testing::internal::CaptureStderr();
  sim->open_deep_links({callback(9)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] auth callback queue full: the oldest callback was dropped\n");
  // One already pending makes no room and says nothing.
  testing::internal::CaptureStderr();
  sim->open_deep_links({callback(9), callback(2), "velmor://auth/./callback?code=5"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<std::string> newest_eight;
  for (int i = 2; i <= 9; ++i) newest_eight.push_back(callback(i));
  EXPECT_EQ(take_all(), newest_eight);

  // The same callback twice, in one delivery or written differently, is queued once.
  sim->open_deep_links({callback(5), callback(5), "velmor://auth/./callback?code=5", "velmor://auth:/callback?code=5"});
  EXPECT_EQ(take_all(), std::vector<std::string>{callback(5)});
}

TEST_F(DeepLinks, AFloodOfCallbacksNeverGrowsTheQueue) {
  // Addresses of up to 8 KiB are taken in; a longer one is refused at the door.
  const std::string prefix = "velmor://auth/callback?code=";
  const std::string big = prefix + std::string(max_deep_link_bytes - prefix.size(), 'f');
  const std::string too_big = big + "f";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) {
    sim->open_deep_links({callback(i), too_big, big});
    auto size = state.pending.with_lock([](const std::deque<std::string>& q) { return q.size(); });
    ASSERT_TRUE(size);
    ASSERT_LE(*size, max_pending_auth_callbacks);
  }
  (void)testing::internal::GetCapturedStderr();
  const std::vector<std::string> taken = take_all();
  ASSERT_EQ(taken.size(), max_pending_auth_callbacks);
  EXPECT_EQ(taken.back(), callback(999));
  EXPECT_NE(std::find(taken.begin(), taken.end(), big), taken.end());
  EXPECT_EQ(std::find(taken.begin(), taken.end(), too_big), taken.end());
}

TEST_F(DeepLinks, CallbacksKeepTheirQueryAndFragmentInTheParsersForm) {
  sim->open_deep_links({"velmor://auth/callback", "velmor://auth/callback?code=x&state=y#access_token=z",
                        "velmor://auth/callback?q=a b\"<>", "velmor://auth/callback?code=a" + std::string(1, '\0') + "b"});
  EXPECT_EQ(take_all(), (std::vector<std::string>{"velmor://auth/callback",
                                                  "velmor://auth/callback?code=x&state=y#access_token=z",
                                                  "velmor://auth/callback?q=a%20b%22%3C%3E",
                                                  "velmor://auth/callback?code=a%00b"}));
}

TEST_F(DeepLinks, OtherAddressesAreIgnoredWithoutAWord) {
  const char* ignored[] = {
      "VELMOR://AUTH/CALLBACK?code=1",  // the scheme reads as lower case, the host does not
      "velmor://AUTH/callback?code=1",
      "velmor://auth/Callback?code=1",
      "velmor://auth/callback/?code=1",
      "velmor://auth/callback%2F?code=1",
      "velmor://auth:99/callback?code=1",
      "velmor://user@auth/callback?code=1",
      "velmor://:pw@auth/callback?code=1",
      "velmor:auth/callback?code=1",
      "velmor:///callback?code=1",
      "velmor://auth./callback?code=1",
      "velmor://%61uth/callback?code=1",
      "https://auth/callback?code=1",
      "velmor://billing/return?x=1",
      "velmor://billing/return?",
      "velmor://billing/return#plan",
      "velmor://billing/return/",
      "velmor://billing:1/return",
      "velmor://u@billing/return",
      "velmor://billing/Return",
      "velmor://\xc3\xa9\xe2\x80\xae/\xf0\x9f\x98\x80",
      "velmor:%00%ff%",
      "velmor:",
      "not an address",
      "",
  };
  main().visible = false;
  testing::internal::CaptureStderr();
  for (const char* address : ignored) sim->open_deep_links({address});
  sim->open_deep_links(std::vector<std::string>(std::begin(ignored), std::end(ignored)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(take_all(), std::vector<std::string>{});
  EXPECT_TRUE(main().operations.empty()) << main().operations.front();
  EXPECT_FALSE(main().visible);
}

TEST_F(DeepLinks, APoisonedStoreLosesCallbacksAndRefusesTheCommand) {
  EXPECT_THROW((void)state.pending.with_lock([](std::deque<std::string>&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  testing::internal::CaptureStderr();
  sim->open_deep_links({callback(1), "velmor://billing/return"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] auth callback memory unavailable\n");
  const platform::Reply reply = take_auth_callback(state);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message(), "auth callback unavailable");
  // The billing return does not depend on the store.
  EXPECT_EQ(main().evaluated, std::vector<std::string>{std::string(plan_credits_script)});
}

TEST_F(DeepLinks, BillingReturnShowsFocusesAndMovesTheWebAppToPlanCredits) {
  main().visible = main().focused = false;
  sim->open_deep_links({"velmor://billing/return"});
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().focused);
  EXPECT_EQ(main().operations, (std::vector<std::string>{"show", "focus", "page_address", "eval"}));
  EXPECT_EQ(main().evaluated, std::vector<std::string>{std::string(plan_credits_script)});
  EXPECT_TRUE(main().navigations.empty());
  EXPECT_EQ(take_all(), std::vector<std::string>{});
}

TEST_F(DeepLinks, BillingReturnNavigatesAPageThatIsNotOnTheWebApp) {
  const std::optional<std::string> pages[] = {
      std::nullopt,  // the address cannot be read
      "app://localhost/index.html",
      "https://" + std::string(hosts::web_app) + ":8443/inbox",
      "http://" + std::string(hosts::web_app) + "/inbox",
      "https://x." + std::string(hosts::web_app) + "/",
      "https://" + std::string(hosts::product_site) + "/",
      "about:blank",
  };
  for (const auto& page : pages) {
    main().address = page;
    main().evaluated.clear();
    main().navigations.clear();
    sim->open_deep_links({"velmor://billing/return"});
    EXPECT_TRUE(main().evaluated.empty()) << page.value_or("(unreadable)");
    EXPECT_EQ(main().navigations, std::vector<std::string>{plan_credits_address()}) << page.value_or("(unreadable)");
  }
  EXPECT_EQ(plan_credits_address(), kApp + "/#settings/plan-credits");
}

TEST_F(DeepLinks, BillingReturnGoesOnWhateverFailsOnTheWay) {
  main().failures = {{"show", "no"}, {"focus", "no"}};
  sim->open_deep_links({"velmor://billing/return"});
  EXPECT_EQ(main().evaluated, std::vector<std::string>{std::string(plan_credits_script)});

  main().failures = {{"page_address", "no"}, {"navigate", "no"}};
  sim->open_deep_links({"velmor://billing/return"});  // nothing to report, nothing thrown
  main().failures = {{"eval", "no"}};
  sim->open_deep_links({"velmor://billing/return"});
  EXPECT_TRUE(main().navigations.empty()) << "a failed script is not made up for by a navigation";
}

TEST_F(DeepLinks, BillingReturnWithoutAMainWindowDoesNothing) {
  sim->request_close("main");  // no window-event hook keeps it
  ASSERT_EQ(app->find_window("main"), nullptr);
  testing::internal::CaptureStderr();
  sim->open_deep_links({"velmor://billing/return", callback(1)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(take_all(), std::vector<std::string>{callback(1)});
}

TEST_F(DeepLinks, EachDeliveryIsHandledInOrder) {
  sim->open_deep_links({callback(1), "velmor://billing/return", callback(2)});
  sim->open_deep_links({callback(3)});
  EXPECT_EQ(take_all(), (std::vector<std::string>{callback(1), callback(2), callback(3)}));
  EXPECT_EQ(main().evaluated.size(), 1u);
}

}  // namespace
}  // namespace velmor::bridge
