/*
 * Chooses what the main window shows after a fault. Faults, page loads and network changes update
 * a few flags, and go() then moves the window to the web app or to one of the program's own pages.
 * Delayed work goes through later(), which notes a turn counter and drops the work if that counter
 * has moved, so whatever makes a pending timer pointless must increase its counter. Hangs and
 * retries count separately, and one does not cancel the other.
 */
#include "shell/page_recovery.h"

#include <algorithm>

#include "base/diagnostics.h"
#include "platform/backend.h"
#include "shell/config.h"
#include "shell/web_app.h"

namespace velmor::shell {
namespace {

using platform::PageFault;

const char* reason(PageFault::Ending ending) {
  switch (ending) {
    case PageFault::Ending::memory_limit: return "it exceeded its memory limit";
    case PageFault::Ending::ended_by_program: return "the program ended it";
    case PageFault::Ending::crashed: break;
  }
  return "it crashed or was killed";
}

}  // namespace

std::string page_stopped_address() { return platform::Backend::local_address("page-stopped.html"); }
std::string cannot_reach_address() { return platform::Backend::local_address("cannot-reach.html"); }

// The object must be owned by a shared_ptr, because later() calls weak_from_this(); the
// constructor is private, which rules out make_shared.
std::shared_ptr<PageRecovery> PageRecovery::create(rt::Runtime& runtime, platform::Windows& windows, Timing timing) {
  return std::shared_ptr<PageRecovery>(new PageRecovery(runtime, windows, timing));
}

bool PageRecovery::on_fault(platform::Window& window, const PageFault& fault) {
  if (window.label() != main_window_label) return false;
  switch (fault.kind) {
    case PageFault::Kind::process_ended:
      process_ended(window, fault.ending);
      return true;
    case PageFault::Kind::unresponsive:
      became_unresponsive();
      return true;
    case PageFault::Kind::responsive:
      unresponsive_ = false;
      // Cancels the grace timer started by became_unresponsive().
      ++hang_turn_;
      return true;
    case PageFault::Kind::load_failed:
      return first_load_failed(window, fault);
  }
  return false;
}

void PageRecovery::process_ended(platform::Window& window, PageFault::Ending ending) {
  // Set before any go() below: a dead document cannot run the script, so the window has to
  // navigate.
  document_alive_ = false;
  unresponsive_ = false;
  ++hang_turn_;
  // The program ends a process only to show the page-stopped page, already on its way.
  if (ending == PageFault::Ending::ended_by_program) return;
  const rt::TimePoint now = runtime_.clock().now();
  // With the default 30 s, an ending 20 s after the automatic reload shows the page-stopped page,
  // while one after 40 s reloads again and starts a new window.
  if (automatic_reload_ && now - *automatic_reload_ < timing_.repeat_window) {
    // Reloading again could end the same way, for good: let the user say when.
    diag(std::string("the page's web process ended again (") + reason(ending) + "): showing the page-stopped page");
    offer_reload(window);
    return;
  }
  diag(std::string("the page's web process ended (") + reason(ending) + "): loading the web app again");
  automatic_reload_ = now;
  awaiting_web_app_ = true;
  go(window, hand_over_address());
}

void PageRecovery::became_unresponsive() {
  // Repeated reports of the same hang do not restart the grace period.
  if (unresponsive_) return;
  unresponsive_ = true;
  ++hang_turn_;
  later(timing_.unresponsive_grace, &PageRecovery::hang_turn_, [](PageRecovery& self, platform::Window& window) {
    if (!self.unresponsive_) return;
    diag("the page stopped answering: ending its web process");
    (void)window.end_web_process();
    self.document_alive_ = false;
    self.unresponsive_ = false;
    self.offer_reload(window);
  });
}

void PageRecovery::offer_reload(platform::Window& window) {
  // Whatever ends next is a fresh fault again, reloaded by itself.
  automatic_reload_.reset();
  unreachable_ = false;
  // Voids a retry still waiting, which would otherwise replace the page-stopped page.
  ++retry_turn_;
  go(window, page_stopped_address());
}

bool PageRecovery::first_load_failed(platform::Window& window, const PageFault& fault) {
  if (!awaiting_web_app_ || !is_web_app_page(fault.address)) return false;
  // Makes on_page_load() ignore the finished report of this load; the next load to start clears
  // it.
  load_failed_ = true;
  if (!unreachable_) {
    diag("cannot reach the web app (" + fault.error + "): showing the cannot-reach page and trying again");
    unreachable_ = true;
    next_retry_ = timing_.first_retry;
    go(window, cannot_reach_address());
  }
  ++retry_turn_;
  later(next_retry_, &PageRecovery::retry_turn_, [](PageRecovery& self, platform::Window&) { self.retry(); });
  // With the default timing, successive failures wait 1, 2, 4, 8, 16 and then 30 s, as 32 is
  // capped.
  next_retry_ = std::min(next_retry_ * 2, timing_.longest_retry);
  return true;
}

void PageRecovery::on_network_change(bool available) {
  if (available && unreachable_) retry();
}

void PageRecovery::retry() {
  if (!unreachable_) return;
  platform::Window* window = windows_.find_window(main_window_label);
  if (!window) return;
  ++retry_turn_;  // this attempt answers for the one scheduled
  go(*window, hand_over_address());
}

void PageRecovery::on_page_load(platform::Window& window, const platform::PageLoad& load) {
  if (window.label() != main_window_label || load.stage == platform::PageLoad::Stage::committed) return;
  if (load.stage == platform::PageLoad::Stage::started) {
    load_failed_ = false;
    return;
  }
  if (load_failed_) return;
  document_alive_ = true;
  // The program's own pages stop here: they give go() a living document but leave the retries
  // running.
  if (!is_web_app_page(load.address)) return;
  awaiting_web_app_ = false;
  if (unreachable_) {
    unreachable_ = false;
    ++retry_turn_;
  }
}

void PageRecovery::go(platform::Window& window, const std::string& address) {
  if (document_alive_) {
    (void)window.eval("window.location.replace(" + platform::Json(address).dump() + ");");
    return;
  }
  (void)window.navigate(address);
}

void PageRecovery::later(rt::Duration delay, uint64_t PageRecovery::*turn,
                         void (*work)(PageRecovery&, platform::Window&)) {
  // The turn is noted now and compared on the main thread just before the work runs, so a change
  // made while the post was queued still cancels it. The weak pointer keeps a pending timer from
  // prolonging this object's life.
  const uint64_t due = this->*turn;
  std::weak_ptr<PageRecovery> weak = weak_from_this();
  platform::Windows* on = &windows_;
  (void)runtime_.after(delay, [weak, on, turn, due, work] {
    (void)on->post([weak, on, turn, due, work] {
      auto self = weak.lock();
      if (!self || self.get()->*turn != due) return;
      platform::Window* window = on->find_window(main_window_label);
      if (window) work(*self, *window);
    });
  });
}

}  // namespace velmor::shell
