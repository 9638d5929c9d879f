/*
 * Starts the whole program on a simulated desktop and drives it by hand: page calls go to the
 * workers, and the test's thread steps the main queue until a prompt or a reply appears. Calls
 * made through the fixture are recorded, and its destructor shuts the program down and then
 * expects one reply to each.
 */
#include "alerts_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "shell/config.h"
#include "shell/hosts.h"
#include "support/update_server.h"
#include "updates/update_check.h"

namespace velmor::alerts::testing {

const std::string web_app_page = "https://" + std::string(hosts::web_app) + "/inbox";

AlertProgram::AlertProgram(std::function<void(sim::Backend&)> prepare, unsigned workers)
    : Program({.prepare = std::move(prepare),
               .workers = workers,
               .update_server = std::make_unique<test_support::NothingNewer>(),
               .capture_start_errors = true}) {
  if (!velmor) throw std::runtime_error("the program did not start");
  // The silent update check has its timer on this clock too: let it fire now, so that the
  // only sleepers on the clock a test waits for are the alerts' own.
  clock.advance(updates::startup_check_delay);
  clock.wait_for_no_sleepers();
  load_page(web_app_page);
}

AlertProgram::~AlertProgram() {
  // The loop ends; the program's own quit releases whatever still waits.
  sim->exit(0);
  velmor.reset();
  // Counted only after the reset, since shutting down still answers commands in flight.
  for (const auto& c : calls_) EXPECT_EQ(c->reply_count(), 1u) << "a command was not answered exactly once";
}

std::shared_ptr<sim::CallResult> AlertProgram::call(const std::string& command, const std::string& address,
                                                    Json args) {
  auto result = sim->call("main", address, command, std::move(args));
  calls_.push_back(result);
  return result;
}

void AlertProgram::run_until_prompt(size_t prompts) {
  // Counts the prompts open at this moment, not those since the call; with one already open, a
  // second enable needs `prompts` of 2.
  while (sim->alerts.pending_permissions() < prompts) {
    sim->wait_for_queued(1);
    sim->step();
  }
}

void AlertProgram::listen_for_routes() {
  auto listening = call("event:listen", main_window().address.value_or(""), {{"event", "push-route"}});
  (void)finish(listening);
  ASSERT_TRUE(listening->ok()) << listening->error();
}

std::vector<Json> AlertProgram::routes_received() {
  std::vector<Json> routes;
  for (const auto& [event, payload] : main_window().delivered_events()) {
    if (event == "push-route") routes.push_back(payload);
  }
  return routes;
}

void AlertProgram::poison_state() {
  // The exception has to leave the callback for the state to be poisoned, so it is caught out
  // here.
  try {
    (void)push()->state.with_lock([](PushState&) -> bool { throw std::runtime_error("half-way"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(push()->state.is_poisoned());
}

std::vector<uint8_t> token_of(size_t n) {
  std::vector<uint8_t> bytes(n);
  // 37 is odd, so the values repeat only after 256 bytes: 05, 2a, 4f and so on. A shorter token is
  // the start of a longer one.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
  return bytes;
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

void answer_prompt(AlertProgram& p, bool granted) {
  ASSERT_TRUE(p.sim->alerts.answer_permission(granted));
  // The answer reaches the main thread as a queued task, and just one step is run for it.
  p.sim->wait_for_queued(1);
  p.sim->step();
}

std::shared_ptr<sim::CallResult> granted_enable(AlertProgram& p) {
  auto enable = p.call("push_enable");
  p.run_until_prompt();
  answer_prompt(p, true);
  return enable;
}

}  // namespace velmor::alerts::testing
