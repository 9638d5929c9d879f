// Turning alerts on and off: the permission prompt, the registration and its token,
// requests that overtake each other, and every reply the page can get.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "alerts_fixture.h"
#include "alerts/registration.h"
#include "support/watchdog.h"

namespace velmor::alerts {
namespace {

using namespace std::chrono_literals;
using testing::AlertProgram;
using testing::answer_prompt;
using testing::granted_enable;
using testing::hex_of;
using testing::Json;
using testing::token_of;

using namespace testing::page_texts;

// Written out as text because the tests compare the dumped reply character by character, key order
// included: enabled(false, std::nullopt) is
// {"environment":"production","granted":false,"token":null}.
std::string enabled(bool granted, std::optional<std::string> token) {
  return "{\"environment\":\"production\",\"granted\":" + std::string(granted ? "true" : "false") +
         ",\"token\":" + (token ? "\"" + *token + "\"" : "null") + "}";
}

void deliver(AlertProgram& p, size_t bytes) {
  const auto token = token_of(bytes);
  // True means the simulated desktop passed the token on, not that the program wanted it; it holds
  // even while none is awaited.
  EXPECT_TRUE(p.sim->alerts.deliver_token(token));
}

// The enable's reply, as the page reads it, once a token of `bytes` bytes came.
std::string reply_with_token(AlertProgram& p, const std::shared_ptr<sim::CallResult>& enable, size_t bytes) {
  deliver(p, bytes);
  p.finish(enable);
  return enable->value().dump();
}

TEST(PushEnable, GrantedRegistersOnceAndAnswersWithTheTokenInLowercaseHex) {
  AlertProgram p;
  auto enable = granted_enable(p);
  // Alerts with their sound; no badge.
  const std::vector<platform::AlertStyle> alerts_with_sound{{.show = true, .sound = true, .badge = false}};
  EXPECT_EQ(p.sim->alerts.requested_styles(), alerts_with_sound);
  // The single main-thread step that took the answer has already registered, before a token
  // exists.
  EXPECT_EQ(p.sim->alerts.register_calls(), 1);
  EXPECT_FALSE(enable->answered());
  deliver(p, 32);
  p.finish(enable);
  ASSERT_TRUE(enable->ok()) << enable->error();
  EXPECT_EQ(enable->value().dump(), enabled(true, hex_of(token_of(32))));
  EXPECT_EQ(enable->value()["token"].get<std::string>().size(), 64u);
}

TEST(PushEnable, TokensOfThirtyTwoToOneHundredBytesAreAccepted) {
  AlertProgram p;
  // Both sides of each bound are tried: 31 and 101 fail, 32 and 100 pass. All nine enables share
  // one program, so a rejected token must not spoil the next enable.
  for (size_t bytes : {0u, 1u, 31u, 32u, 33u, 99u, 100u, 101u, 4096u}) {
    auto enable = granted_enable(p);
    deliver(p, bytes);
    p.finish(enable);
    if (bytes >= 32 && bytes <= 100) {
      EXPECT_EQ(enable->value().dump(), enabled(true, hex_of(token_of(bytes)))) << bytes << " bytes";
    } else {
      EXPECT_EQ(enable->error(), unavailable) << bytes << " bytes";
    }
  }
}

TEST(PushEnable, DeniedPermissionAnswersGrantedFalseAndRegistersNothing) {
  AlertProgram p;
  auto enable = p.call("push_enable");
  p.run_until_prompt();
  ASSERT_TRUE(p.sim->alerts.answer_permission(false));
  p.finish(enable);
  // A denial is a successful reply with a null token, not a failure text.
  EXPECT_EQ(enable->value().dump(), enabled(false, std::nullopt));
  EXPECT_EQ(p.sim->alerts.register_calls(), 0);
}

TEST(PushEnable, TheTenSecondsStartWhenPermissionIsGrantedNotBefore) {
  AlertProgram p;
  auto enable = p.call("push_enable");
  p.run_until_prompt();
  p.clock.advance(1h);  // the prompt may stay open as long as the user likes
  EXPECT_FALSE(enable->answered());
  answer_prompt(p, true);
  // One hour and 9.999 s after the prompt opened, but only 9.999 s after the grant: a deadline
  // counted from the prompt would have passed long ago.
  p.clock.advance(10s - 1ms);
  EXPECT_EQ(reply_with_token(p, enable, 32), enabled(true, hex_of(token_of(32))));
}

TEST(PushEnable, ARegistrationThatNeverAnswersEndsAfterTenSeconds) {
  AlertProgram p;
  auto enable = granted_enable(p);
  // Exactly ten seconds is enough to end the wait, where the test above stops one millisecond
  // short. The reply blames the connection, unlike the one for a registration that reports
  // failure.
  p.clock.advance(10s);
  p.finish(enable);
  EXPECT_EQ(enable->error(), no_connection);
}

TEST(PushEnable, AFailedRegistrationIsUnavailable) {
  AlertProgram p;
  auto enable = granted_enable(p);
  EXPECT_TRUE(p.sim->alerts.fail_registration());
  p.finish(enable);
  EXPECT_EQ(enable->error(), unavailable);
}

TEST(PushEnable, ThePromptStillOpenWhenTheLoopEndsIsUnavailable) {
  AlertProgram p;
  auto enable = p.call("push_enable");
  p.run_until_prompt();
  // Nobody answers the prompt; the end of the loop is what releases the command, and finish()
  // still gets the reply.
  p.sim->exit(0);
  p.finish(enable);
  EXPECT_EQ(enable->error(), unavailable);
}

TEST(PushEnable, QuittingWhileATokenIsAwaitedDoesNotWaitOutTheDeadline) {
  // On the heap so that the program can be destroyed while the shared call result lives on to be
  // read.
  auto p = std::make_unique<AlertProgram>();
  auto enable = granted_enable(*p);
  p.reset();  // ends the wait at once: the deadline is never reached on the manual clock
  EXPECT_EQ(enable->error(), unavailable);
}

TEST(AlertCommands, WaitingCommandsHoldNoWorkerSoAnyNumberMayBeInFlight) {
  // A waiting command that blocked its worker would show as a hang rather than a failed
  // expectation, so the watchdog turns it into a message and an abort.
  const test_support::Watchdog watchdog(60s, [] {
    std::fputs("alert commands stuck: does a waiting command hold the only worker?\n", stderr);
    std::abort();
  });
  AlertProgram p(nullptr, /*workers=*/1);
  // Three prompts open at once, and one enable waiting for its token besides.
  auto waiting = granted_enable(p);
  std::vector<std::shared_ptr<sim::CallResult>> prompted;
  for (int i = 0; i < 3; ++i) prompted.push_back(p.call("push_enable"));
  p.run_until_prompt(3);
  // The one worker is free for whatever else comes.
  auto check = p.call("velmor_update_check");
  // Needs the only worker, so it would never finish if one of the four enables still held it.
  p.finish(check);
  EXPECT_FALSE(waiting->answered());
  for (const auto& enable : prompted) EXPECT_FALSE(enable->answered());
  // The older prompts were overtaken; the latest one takes the token.
  for (int i = 0; i < 3; ++i) answer_prompt(p, true);
  deliver(p, 32);
  p.finish(waiting);
  // Being overtaken shows in two ways: while waiting for the token it is the failure alerts_off,
  // at the prompt a successful reply with granted false, even though the user agreed.
  EXPECT_EQ(waiting->error(), alerts_off);
  for (int i = 0; i < 2; ++i) {
    p.finish(prompted[i]);
    EXPECT_EQ(prompted[i]->value().dump(), enabled(false, std::nullopt));
  }
  p.finish(prompted[2]);
  EXPECT_EQ(prompted[2]->value().dump(), enabled(true, hex_of(token_of(32))));
}

TEST(PushDisable, UnregistersAndEndsAnEnableWaitingForItsToken) {
  AlertProgram p;
  auto enable = granted_enable(p);
  auto disable = p.call("push_disable");
  p.finish(disable);
  EXPECT_EQ(disable->value(), nullptr);
  p.finish(enable);
  EXPECT_EQ(enable->error(), alerts_off);
  EXPECT_EQ(p.sim->alerts.unregister_calls(), 1);
  // Nothing awaits a token now: a late one changes nothing.
  const auto before = p.push()->registration_outcome.reader().current().version;
  deliver(p, 32);
  EXPECT_EQ(p.push()->registration_outcome.reader().current().version, before);
}

TEST(PushEnable, ASecondEnableWhileTheFirstWaitsForPermissionLeavesTheFirstUngranted) {
  AlertProgram p;
  auto first = p.call("push_enable");
  p.run_until_prompt(1);
  auto second = p.call("push_enable");
  p.run_until_prompt(2);
  answer_prompt(p, true);  // the first prompt: its request is no longer the latest
  p.finish(first);
  EXPECT_EQ(first->value().dump(), enabled(false, std::nullopt));
  // The grant for the overtaken request registers nothing; the second prompt is still open here.
  EXPECT_EQ(p.sim->alerts.register_calls(), 0);
  answer_prompt(p, true);
  EXPECT_EQ(reply_with_token(p, second, 40), enabled(true, hex_of(token_of(40))));
}

TEST(PushEnable, ASecondEnableWhileTheFirstWaitsForItsTokenTakesTheToken) {
  AlertProgram p;
  auto first = granted_enable(p);
  auto second = p.call("push_enable");
  // One open prompt is enough to wait for, as granted_enable() has already answered the first.
  p.run_until_prompt();
  answer_prompt(p, true);
  deliver(p, 32);
  p.finish(first);
  p.finish(second);
  // The token goes to the latest enable alone, though both had registered.
  EXPECT_EQ(first->error(), alerts_off);
  EXPECT_EQ(second->value().dump(), enabled(true, hex_of(token_of(32))));
  EXPECT_EQ(p.sim->alerts.register_calls(), 2);  // every granted enable registers again
}

TEST(PushDisable, DoesNotUnregisterWhenANewerEnableWasGrantedBeforeItsMainThreadStep) {
  AlertProgram p;
  // Set before the call, because the next post held has to be the disable's own.
  p.sim->hold_next_post();
  auto disable = p.call("push_disable");
  p.sim->wait_for_held();  // the disable's main-thread step arrives late
  // The newer enable passes its grant and registers while the disable is still held back.
  auto enable = granted_enable(p);
  p.sim->release_held();
  p.finish(disable);
  EXPECT_EQ(disable->value(), nullptr);
  // Unregistering now would undo the newer enable's registration, so the late step leaves it alone
  // and the disable still reports success.
  EXPECT_EQ(p.sim->alerts.unregister_calls(), 0);
  EXPECT_EQ(reply_with_token(p, enable, 32), enabled(true, hex_of(token_of(32))));
}

TEST(PushDisable, AStateThatBecameUnusableBeforeItsMainThreadStepIsAFailureAndALine) {
  AlertProgram p;
  p.sim->hold_next_post();
  auto disable = p.call("push_disable");
  p.sim->wait_for_held();
  // The disable has already done its worker part with a usable state; only its main-thread step
  // meets the poisoned one.
  p.poison_state();
  p.sim->release_held();
  ::testing::internal::CaptureStderr();
  p.finish(disable);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velmor] alerts could not be turned off: their state is unusable\n");
  EXPECT_EQ(disable->error(), unavailable);
  EXPECT_EQ(p.sim->alerts.unregister_calls(), 0);
}

TEST(RegistrationCallbacks, AreIgnoredWhileNoTokenIsAwaited) {
  AlertProgram p;
  auto outcome = p.push()->registration_outcome.reader();
  // Sends both kinds of callback and checks that the outcome keeps its version and stays empty.
  auto callbacks_change_nothing = [&] {
    const auto before = outcome.current();
    deliver(p, 32);
    EXPECT_TRUE(p.sim->alerts.fail_registration());
    const auto after = outcome.current();
    return after.version == before.version && std::holds_alternative<std::monostate>(after.value);
  };
  EXPECT_TRUE(callbacks_change_nothing()) << "before any enable";
  auto denied = p.call("push_enable");
  p.run_until_prompt();
  answer_prompt(p, false);
  p.finish(denied);
  EXPECT_TRUE(callbacks_change_nothing()) << "after a denied enable";
}

TEST(RegistrationCallbacks, ALaterTokenReplacesTheOutcome) {
  AlertProgram p;
  auto enable = granted_enable(p);
  deliver(p, 32);
  p.finish(enable);
  deliver(p, 33);  // awaiting_token stays set after a token
  auto value = p.push()->registration_outcome.reader().current().value;
  ASSERT_TRUE(std::holds_alternative<DeviceToken>(value));
  EXPECT_EQ(std::get<DeviceToken>(value).value, hex_of(token_of(33)));
}

// Every reply that comes before the prompt, with the condition that produces it.
TEST(AlertCommands, RefusalsBeforeThePrompt) {
  // `desktop` changes the system before the program starts, `program` the running program
  // afterwards; null leaves that stage alone.
  struct Case {
    const char* what;
    std::function<void(sim::Backend&)> desktop;
    std::function<void(AlertProgram&)> program;
    std::string enable;   // failure text
    Json disable;         // null, or the failure text
  } cases[] = {
      {"not installed, unsigned too",
       [](sim::Backend& s) {
         // Both flags are off, yet the reply is about the installed app: that condition takes
         // precedence over signing.
         s.alerts.set_desktop({.available = false, .signed_for_push = false});
       },
       nullptr, open_installed, open_installed},
      {"not signed for the push service", [](sim::Backend& s) { s.alerts.set_desktop({.signed_for_push = false}); }, nullptr,
       needs_signing, nullptr},
      {"the desktop does not deliver alerts", [](sim::Backend& s) { s.alerts.set_desktop({.delivers_events = false}); }, nullptr,
       unavailable, unavailable},
      {"poisoned state", nullptr, [](AlertProgram& p) { p.poison_state(); }, unavailable, unavailable},
      {"the main thread is gone", nullptr, [](AlertProgram& p) { p.sim->exit(0); }, unavailable, unavailable},
  };
  for (const auto& c : cases) {
    // A new program for each row, as a poisoned state or an ended loop would carry over into the
    // next one.
    AlertProgram p(c.desktop);
    if (c.program) c.program(p);
    auto enable = p.call("push_enable");
    p.finish(enable);
    EXPECT_EQ(enable->error(), c.enable) << c.what;
    auto disable = p.call("push_disable");
    p.finish(disable);
    // Success and failure are folded into one value, null or the failure text, to match the
    // table's column.
    EXPECT_EQ(disable->ok() ? Json(nullptr) : Json(disable->error()), c.disable) << c.what;
    EXPECT_EQ(p.sim->alerts.pending_permissions(), 0u) << c.what;
    // Only a successful disable unregisters. In this table that is the unsigned program, which may
    // turn alerts off though it may not turn them on.
    EXPECT_EQ(p.sim->alerts.unregister_calls(), c.disable.is_null() ? 1 : 0) << c.what;
  }
}

}  // namespace
}  // namespace velmor::alerts
