// Start-up of the push alerts: what it connects, and every way it can fail without
// stopping the start.
#include <gtest/gtest.h>

#include <thread>

#include "alerts_fixture.h"
#include "alerts/setup.h"

namespace velmor::alerts {
namespace {

using testing::AlertProgram;
using testing::BareApplication;

// Compared with the whole captured output, newline included, so a second line or a longer message
// fails the tests.
const std::string alerts_line = "[velmor] native alerts unavailable\n";

TEST(PushSetup, ConnectsPushAlertsToTheDesktopsAlerts) {
  AlertProgram p;
  EXPECT_EQ(p.start_errors, "");
  ASSERT_NE(p.push(), nullptr);
  EXPECT_TRUE(p.push()->available);
  EXPECT_TRUE(p.sim->alerts.open_alert({{"route", "/x"}}));
}

TEST(PushSetup, FailuresWriteOneLineAndTheStartGoesOn) {
  struct Case {
    const char* what;
    // Changes the simulated desktop through the program's constructor, so that start-up itself
    // meets the failure.
    std::function<void(sim::Backend&)> desktop;
  } cases[] = {
      {"alerts are not available to this program", [](sim::Backend& s) { s.alerts.set_desktop({.available = false}); }},
      {"the desktop does not deliver alerts", [](sim::Backend& s) { s.alerts.set_desktop({.delivers_events = false}); }},
  };
  for (const auto& c : cases) {
    AlertProgram p(c.desktop);
    EXPECT_EQ(p.start_errors, alerts_line) << c.what;
    EXPECT_NE(p.sim->window("main"), nullptr) << c.what << ": the start went on";
    // The push state exists even after a failed set-up; only its available flag tells the commands
    // that alerts cannot be used.
    EXPECT_FALSE(p.push()->available) << c.what;
    // Nothing reaches the program either way.
    EXPECT_FALSE(p.sim->alerts.open_alert({{"route", "/x"}})) << c.what;
  }
}

TEST(PushSetup, ASecondSetUpIsRefusedAndTheFirstStands) {
  AlertProgram p;
  ::testing::internal::CaptureStderr();
  // The program's start has already set the alerts up once. This second call must report the
  // failure without clearing available or detaching the first listener, which the two checks after
  // it confirm.
  setup_push_alerts(p.push());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), alerts_line);
  EXPECT_TRUE(p.push()->available);
  EXPECT_TRUE(p.sim->alerts.open_alert({{"route", "/x"}}));
}

TEST(PushSetupDeathTest, OffTheMainThreadItStops) {
  // The threadsafe style runs the test program anew for the death check instead of continuing in a
  // forked copy, which matters because the checked statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BareApplication bare;
  // The join belongs to the statement, so the child process cannot leave it before the thread has
  // made the call.
  EXPECT_DEATH(std::thread([&] { setup_push_alerts(bare.push); }).join(),
               "alerts::setup_push_alerts called off the main thread");
}

}  // namespace
}  // namespace velmor::alerts
