// The program on the in-memory desktop as an installed, signed application: the
// fixture of the alert tests. Commands run on real workers; the test's thread is the
// main thread and runs its queue; time moves only when the test says so.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/application.h"
#include "alerts/push_alerts.h"
#include "platform/sim/sim.backend.h"
#include "startup.h"
#include "support/program.h"
#include "support/sim_app.h"

namespace velmor::alerts::testing {

using platform::Json;
using platform::Reply;

extern const std::string web_app_page;

// What the page is told, written out as the page relies on it.
namespace page_texts {
inline const std::string open_installed = "Open the installed Velmor app to turn on alerts.",
                         needs_signing = "Alerts need a signed Velmor app.",
                         unavailable = "Alerts are unavailable. Try again.",
                         alerts_off = "Alerts are off.",
                         no_connection = "Alerts could not connect. Try again.",
                         no_distributor =
                             "Alerts need a UnifiedPush distributor. Install one, start it, then turn alerts on again.";
}  // namespace page_texts  // a page of the web app, https://<host>/inbox

struct AlertProgram : test_support::Program {
  // `prepare` runs on the desktop before the program starts.
  explicit AlertProgram(std::function<void(sim::Backend&)> prepare = nullptr, unsigned workers = 4);
  // Ends the loop: every command still in flight is answered before the program goes.
  ~AlertProgram();

  platform::Application& app() { return velmor->app(); }
  std::shared_ptr<PushAlerts> push() { return velmor->push_alerts(); }

  // A page call from the main window's page at `address`.
  std::shared_ptr<sim::CallResult> call(const std::string& command, const std::string& address = web_app_page,
                                        Json args = Json::object());
  // Runs the main thread until the call is answered.
  Reply finish(const std::shared_ptr<sim::CallResult>& call) { return sim->run_until_answered(*call); }

  // The main thread's steps of a command until it waits for the user's answer to the
  // permission prompt.
  void run_until_prompt(size_t prompts = 1);
  // The page subscribes to "push-route".
  void listen_for_routes();
  // Payloads of the "push-route" events the main window's page received.
  std::vector<Json> routes_received();
  // An exception escapes a critical section of the alert state.
  void poison_state();

 private:
  std::vector<std::shared_ptr<sim::CallResult>> calls_;
};

// The application object alone, with the program's configuration and push alerts not set
// up yet, but no window: for what start-up and the main window's presence decide.
struct BareApplication : test_support::SimApp {
  using SimApp::SimApp;
  rt::ManualClock clock;
  rt::Runtime runtime = rt::Runtime::create_manual(clock);
  std::shared_ptr<PushAlerts> push = std::make_shared<PushAlerts>(*app, app->services().alerts, runtime);
};

// The user answers the oldest open prompt; the main thread takes the answer.
void answer_prompt(AlertProgram& p, bool granted);
// An enable that has been granted and now waits for its token: the main thread's step
// that takes the answer starts the wait, with its deadline.
std::shared_ptr<sim::CallResult> granted_enable(AlertProgram& p);

// A device token of `n` bytes, every byte value a different one where n allows.
std::vector<uint8_t> token_of(size_t n);
// Its lowercase hexadecimal form.
std::string hex_of(const std::vector<uint8_t>& bytes);

}  // namespace velmor::alerts::testing
