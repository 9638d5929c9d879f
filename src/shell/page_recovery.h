// Keeps the main window showing something that works when its web view fails: a web
// process that ends or hangs, and a web app that cannot be reached when it is first
// opened. The backend only reports what the engine says (platform::PageFault, network
// changes, page loads); every decision about what to show is made here.
//
// - An ended web process: the web app is loaded again, once. Ending again within
//   `repeat_window` of that automatic reload shows the page-stopped page instead
//   (whose button loads the web app); the ending after that reloads by itself again.
// - A web process that stays unresponsive for `unresponsive_grace`: it is ended and the
//   page-stopped page offers the reload. One that answers again in time is left alone.
// - The web app's first load fails (at start, or on a reload after a fault): the
//   cannot-reach page, and new attempts after `first_retry`, doubling up to
//   `longest_retry`, at once when the network comes back, or on the page's button.
//   Failed loads of any other page keep the engine's error page.
//
// Main thread only, except the timers, which hand their work to the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/runtime.h"
#include "platform/app_views.h"

namespace velmor::shell {

// Addresses of the program's own pages shown in place of the web app.
std::string page_stopped_address();
std::string cannot_reach_address();

class PageRecovery : public std::enable_shared_from_this<PageRecovery> {
 public:
  struct Timing {
    rt::Duration repeat_window = std::chrono::seconds(30);
    rt::Duration unresponsive_grace = std::chrono::seconds(5);
    rt::Duration first_retry = std::chrono::seconds(1);
    rt::Duration longest_retry = std::chrono::seconds(30);
  };

  // `runtime` runs the timers; it and `windows` outlive every use of this object.
  static std::shared_ptr<PageRecovery> create(rt::Runtime& runtime, platform::Windows& windows, Timing timing);

  // The hooks. Only the main window is looked after; other windows keep the engine's ways.
  bool on_fault(platform::Window& window, const platform::PageFault& fault);
  void on_page_load(platform::Window& window, const platform::PageLoad& load);
  void on_network_change(bool available);

 private:
  PageRecovery(rt::Runtime& runtime, platform::Windows& windows, Timing timing)
      : runtime_(runtime), windows_(windows), timing_(timing) {}

  void process_ended(platform::Window& window, platform::PageFault::Ending ending);
  void became_unresponsive();
  bool first_load_failed(platform::Window& window, const platform::PageFault& fault);
  void retry();
  void offer_reload(platform::Window& window);
  // Loads `address` in the window in place of the page shown: as the start page hands
  // over while a document lives to do it, else as a fresh load.
  void go(platform::Window& window, const std::string& address);
  // Runs `work` on the main thread after `delay`, with the main window, unless `turn`
  // has moved on from what it is now (what it was waiting for is over).
  void later(rt::Duration delay, uint64_t PageRecovery::*turn, void (*work)(PageRecovery&, platform::Window&));

  rt::Runtime& runtime_;
  platform::Windows& windows_;
  const Timing timing_;

  // Whether the page shown still has a living document (its process did not end).
  bool document_alive_ = true;
  // The web app has not been shown since the last start, reload or fault: its failed
  // load is the program's to handle.
  bool awaiting_web_app_ = true;
  // The load under way has failed (the engine still reports it finished).
  bool load_failed_ = false;
  // When the web app was last loaded again by itself after its process ended.
  std::optional<rt::TimePoint> automatic_reload_;

  bool unresponsive_ = false;
  uint64_t hang_turn_ = 0;  // moves on with every responsiveness change

  bool unreachable_ = false;  // the cannot-reach page is up and retries are due
  rt::Duration next_retry_{};
  uint64_t retry_turn_ = 0;  // moves on with every retry scheduled or made moot
};

}  // namespace velmor::shell
