// Many enables, disables, registration callbacks, opened alerts and page loads at once,
// from the page, the workers, the main thread and threads of the system's choosing.
// Run under ThreadSanitizer by the test command. Every command must be answered exactly
// once; a lock held across a hand-over to the main thread would stall the main thread
// (nearly every main-thread step takes the alert state's lock), which the watchdog
// reports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <semaphore>
#include <set>
#include <thread>

#include "alerts_fixture.h"
#include "support/watchdog.h"

namespace velmor::alerts {
namespace {

using namespace std::chrono_literals;
using testing::AlertProgram;
using testing::Json;
using testing::token_of;
using testing::web_app_page;

std::string route_of(int thread, int n) { return "/t" + std::to_string(thread) + "/" + std::to_string(n); }

TEST(AlertStress, InterleavedRequestsCallbacksAndAlertsSettleExactlyOnce) {
  const test_support::Watchdog watchdog(240s, [] {
    std::fputs("alert stress test stuck: is a lock held across a hand-over to the main thread?\n", stderr);
    std::abort();
  });
  AlertProgram p(nullptr, /*workers=*/6);
  p.listen_for_routes();
  auto& center = p.sim->alerts;

  // The system answers prompts on a thread of its own, sometimes no, sometimes never.
  std::jthread prompts([&](std::stop_token stop) {
    std::mt19937 random(7);
    while (center.wait_for_permission(stop)) {
      const auto roll = random() % 8;
      if (roll == 0) continue;  // left open for now; answered in the end
      (void)center.answer_permission(roll > 2);
    }
  });
  // Users open alerts all through the run, handled on two more system threads; some
  // carry no route. The main loop hands out one alert per thread and round.
  constexpr int alert_threads = 2, alerts_each = 400, rounds = 800;
  std::vector<std::unique_ptr<std::counting_semaphore<alerts_each>>> turns;
  std::vector<std::jthread> openers;
  for (int t = 0; t < alert_threads; ++t) {
    turns.push_back(std::make_unique<std::counting_semaphore<alerts_each>>(0));
    openers.emplace_back([&center, &turn = *turns.back(), t] {
      for (int n = 0; n < alerts_each; ++n) {
        turn.acquire();
        const Json info = n % 10 == 0 ? Json{{"route", n}} : Json{{"route", route_of(t, n)}};
        EXPECT_EQ(center.open_alert(info), true);
      }
    });
  }

  std::mt19937 random(11);
  std::vector<std::shared_ptr<sim::CallResult>> enables, disables, listeners;
  for (int round = 0; round < rounds; ++round) {
    if (round < alerts_each) {
      for (auto& turn : turns) turn->release();
    }
    const auto roll = random() % 20;
    if (roll < 2) {
      enables.push_back(p.call("push_enable"));
    } else if (roll < 3) {
      disables.push_back(p.call("push_disable"));
    } else if (roll < 5) {
      listeners.push_back(p.call("notification_listener_ready"));
    } else if (roll < 9) {
      (void)p.sim->alerts.deliver_token(token_of(30 + random() % 73));  // 30 to 102 bytes
    } else if (roll < 10) {
      (void)p.sim->alerts.fail_registration();
    } else if (roll < 12) {
      p.sim->page_load("main", roll == 10 ? platform::PageLoad::Stage::committed : platform::PageLoad::Stage::finished,
                       web_app_page);
    } else if (roll < 13) {
      p.clock.advance(3s);
    }
    if (random() % 2) {
      p.sim->run_until_idle();
    } else {
      for (int steps = random() % 4; steps > 0 && p.sim->step(); --steps) {
      }
    }
  }
  for (auto& opener : openers) opener.join();
  prompts.request_stop();
  prompts.join();

  // Drain: what is still open gets its answer, whatever waits for a token its deadline.
  auto all_answered = [&] {
    for (const auto* calls : {&enables, &disables, &listeners}) {
      for (const auto& c : *calls) {
        if (!c->answered()) return false;
      }
    }
    return true;
  };
  while (!all_answered()) {
    while (p.sim->step()) {
    }
    while (center.answer_permission(true)) {
    }
    p.clock.advance(10s);
    std::this_thread::yield();
  }

  std::set<std::string> sent{""};
  for (int t = 0; t < alert_threads; ++t) {
    for (int n = 0; n < alerts_each; ++n) sent.insert(route_of(t, n));
  }
  const std::set<std::string> enable_failures = {testing::page_texts::unavailable, testing::page_texts::alerts_off,
                                                 testing::page_texts::no_connection};
  for (const auto& e : enables) {
    ASSERT_EQ(e->reply_count(), 1u);
    if (!e->ok()) {
      EXPECT_TRUE(enable_failures.contains(e->error())) << e->error();
      continue;
    }
    const Json v = e->value();
    EXPECT_EQ(v["environment"], "production");
    if (v["granted"] == true) {
      const auto token = v["token"].get<std::string>();
      EXPECT_TRUE(token.size() >= 64 && token.size() <= 200) << token;
    } else {
      EXPECT_EQ(v["token"], nullptr);
    }
  }
  for (const auto& d : disables) EXPECT_EQ(d->value(), nullptr) << d->error();
  for (const auto& l : listeners) {
    ASSERT_TRUE(l->ok()) << l->error();
    if (!l->value().is_null()) {
      EXPECT_TRUE(sent.contains(l->value().get<std::string>())) << l->value();
    }
  }
  for (const auto& route : p.routes_received()) EXPECT_TRUE(sent.contains(route.get<std::string>())) << route;

  // After the storm the rules still hold: a route opened while the page reloads waits.
  p.sim->page_load("main", platform::PageLoad::Stage::started, web_app_page);
  p.sim->commit_document("main");
  EXPECT_EQ(center.open_alert({{"route", "/last"}}), true);
  p.sim->run_until_idle();
  auto last = p.call("notification_listener_ready");
  EXPECT_EQ(p.finish(last).value, "/last");
}

}  // namespace
}  // namespace velmor::alerts
