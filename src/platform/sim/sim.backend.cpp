/*
 * Plays the desktop in memory: windows note the operations asked of them, and the driver methods
 * hand the host the page calls, window events and navigations that a real system would raise.
 * Posted tasks wait in `queue_` until the main thread steps it, except for one that a test may
 * have caught in the held slot. `post_mu_` guards that slot and, with `posted_`, wakes threads
 * waiting for a post or a reply. Failures set beforehand are returned in place of the normal
 * results. init must have succeeded before any method that reaches the host, as `host_` is used
 * unchecked.
 */
#include "platform/sim/sim.backend.h"

#include "base/error.h"
#include "platform/page_api.h"
#include "platform/thread_check.h"

namespace velmor::sim {

// --- CallResult ------------------------------------------------------------------------

bool CallResult::answered() const {
  std::lock_guard lock(mu_);
  return !replies_.empty();
}
size_t CallResult::reply_count() const {
  std::lock_guard lock(mu_);
  return replies_.size();
}
Reply CallResult::reply() const {
  std::lock_guard lock(mu_);
  // Before any answer this reads as a failure, so answered() is what tells silence from a refusal.
  // With several replies the first is returned, and only reply_count() shows the others.
  return replies_.empty() ? Reply::failure("<no reply>") : replies_.front();
}
void CallResult::add(Reply reply) {
  std::lock_guard lock(mu_);
  replies_.push_back(std::move(reply));
}

// --- SimWindow ------------------------------------------------------------------------

SimWindow::SimWindow(Backend& backend, platform::WindowDefinition def, std::vector<platform::InitScript> s)
    : definition(std::move(def)), scripts(std::move(s)), backend_(backend) {
  visible = definition.visible;
  // A hidden window never starts focused, even when its definition asks for focus.
  focused = definition.visible && definition.focused;
  maximized = definition.maximized;
  resizable = definition.resizable;
  address = platform::Backend::local_address(definition.content_path);
}

// Calls into the backend, which must therefore outlive its windows.
SimWindow::~SimWindow() { backend_.window_destroyed(*this); }

// The name is recorded before the failure is looked up, so a refused operation shows in
// `operations` too. The failure is not used up: it meets each later operation of that name while
// its entry stays in `failures`.
Status SimWindow::op(const char* name) {
  operations.emplace_back(name);
  if (auto it = failures.find(name); it != failures.end()) return fail(it->second);
  return {};
}

Status SimWindow::show() {
  auto s = op("show");
  if (s) visible = true;
  return s;
}
Status SimWindow::hide() {
  auto s = op("hide");
  // Both assignments hang on the one `if`. Showing the window again does not bring the focus back.
  if (s) visible = false, focused = false;
  return s;
}
Status SimWindow::focus() {
  auto s = op("focus");
  if (s) focused = true;
  return s;
}
Status SimWindow::start_drag() {
  auto s = op("drag");
  if (s) ++drags;
  return s;
}
expected<bool, Error> SimWindow::is_maximized() {
  VELMOR_TRY_STATUS(op("is_maximized"));
  return maximized;
}
Status SimWindow::set_maximized(bool m) {
  // The two directions have separate names, so a test can make "maximize" fail while "unmaximize"
  // still works.
  auto s = op(m ? "maximize" : "unmaximize");
  // A deferred request leaves `maximized` at its old value until apply_maximized carries it out.
  if (s && defers_maximize) requested_maximized = m;
  else if (s) maximized = m;
  return s;
}
expected<bool, Error> SimWindow::is_resizable() {
  VELMOR_TRY_STATUS(op("is_resizable"));
  return resizable;
}
expected<std::string, Error> SimWindow::page_address() {
  VELMOR_TRY_STATUS(op("page_address"));
  if (!address) return fail("the page address cannot be read");
  return *address;
}
Status SimWindow::navigate(const std::string& to) {
  auto s = op("navigate");
  // Only `address` moves here; `committed_address` waits for a page_load at the committed stage.
  if (s) navigations.push_back(to), address = to;
  return s;
}
Status SimWindow::eval(const std::string& script) {
  auto s = op("eval");
  if (s) evaluated.push_back(script);
  return s;
}
Status SimWindow::end_web_process() {
  auto s = op("end_web_process");
  if (s) ++ended_web_processes;
  return s;
}
std::vector<std::pair<std::string, Json>> SimWindow::delivered_events() const {
  // The dispatch script is a fixed text around `"event",payload`: the part between is
  // read as the JSON array of the two, and kept only if it makes the very same script.
  static const std::string sample = platform::page_api::event_dispatch_script("", nullptr);
  static const std::string arguments = R"("",null)";
  // Cutting the sample at its arguments leaves a head that ends in `__dispatch(` and a tail that
  // starts with `);})`, so a new wording of the dispatch script is followed without an edit here.
  static const std::string head = sample.substr(0, sample.find(arguments));
  static const std::string tail = sample.substr(head.size() + arguments.size());
  std::vector<std::pair<std::string, Json>> events;
  for (const auto& script : evaluated) {
    // The length test comes first because head and tail could overlap in a short script, and the
    // subtraction below would then wrap around.
    if (script.size() < head.size() + tail.size() || !script.starts_with(head) || !script.ends_with(tail)) continue;
    // `"push-route",1` becomes `["push-route",1]`. With exceptions turned off, text that does not
    // parse gives a discarded value, which is no array and is skipped next.
    Json pair = Json::parse("[" + script.substr(head.size(), script.size() - head.size() - tail.size()) + "]",
                            nullptr, false);
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) continue;
    if (platform::page_api::event_dispatch_script(pair[0].get<std::string>(), pair[1]) != script) continue;
    events.emplace_back(pair[0].get<std::string>(), pair[1]);
  }
  return events;
}

// --- Backend ------------------------------------------------------------------------

class Backend::Binding final : public platform::MenuBinding {
 public:
  void checked_changed(const platform::MenuEntry&) override { ++changes; }
  int changes = 0;
};

std::unique_ptr<Backend> Backend::create() {
  platform::adopt_main_thread();
  return std::unique_ptr<Backend>(new Backend());
}

Backend::Backend() = default;
Backend::~Backend() { queue_.close(); }

// A hold catches exactly one task and reports it as accepted. Later posts go straight to the queue
// and overtake it: hold_next_post, post A, post B, release_held runs B before A if nothing is
// stepped in between.
bool Backend::post(OnceFunction<void()> task) {
  std::unique_lock lock(post_mu_);
  if (hold_ == Hold::next && !queue_.is_closed()) {
    hold_ = Hold::holding;
    held_ = std::move(task);
    posted_.notify_all();
    return true;
  }
  // wake_waiters takes `post_mu_` itself, and the mutex is not recursive, so it has to be free by
  // then.
  lock.unlock();
  // No loop to wake: the test steps the queue.
  const bool queued = queue_.push(std::move(task)) != rt::MainThreadQueue::Pushed::refused;
  wake_waiters();
  return queued;
}

// A held task does not count. There is no timeout: without enough posts this blocks for good.
void Backend::wait_for_queued(size_t count) const {
  std::unique_lock lock(post_mu_);
  posted_.wait(lock, [&] { return queue_.size() >= count; });
}

void Backend::hold_next_post() {
  std::lock_guard lock(post_mu_);
  hold_ = Hold::next;
}

void Backend::wait_for_held() const {
  std::unique_lock lock(post_mu_);
  posted_.wait(lock, [&] { return hold_ == Hold::holding; });
}

// With nothing caught yet, this just cancels the pending hold.
void Backend::release_held() {
  OnceFunction<void()> task;
  {
    std::lock_guard lock(post_mu_);
    task = std::move(held_);
    hold_ = Hold::none;
  }
  if (task) (void)queue_.push(std::move(task));
  wake_waiters();
}

bool Backend::is_main_thread() const { return on_main_thread(); }

platform::OsServices Backend::services() {
  return platform::OsServices{login_items, save_panel, browser, privileged_runner, process, alerts};
}

Status Backend::init(platform::BackendHost& host, const std::string& app_name, const std::vector<std::string>& schemes) {
  platform::check_main_thread("sim::Backend::init");
  if (init_failure_) return fail(*init_failure_);
  host_ = &host;
  app_name_ = app_name;
  schemes_ = schemes;
  return {};
}

expected<std::unique_ptr<platform::NativeWindow>, Error> Backend::create_window(
    const platform::WindowDefinition& definition, const std::vector<platform::InitScript>& scripts) {
  platform::check_main_thread("sim::Backend::create_window");
  if (window_failure_) return fail(*window_failure_);
  auto window = std::make_unique<SimWindow>(*this, definition, scripts);
  // The caller owns the window and the map keeps a bare pointer, which the window's destructor
  // takes out. A second window with the same label replaces the first one's entry.
  windows_[definition.label] = window.get();
  created_.push_back(definition.label);
  return std::unique_ptr<platform::NativeWindow>(std::move(window));
}

Status Backend::set_menu(const platform::MenuBar& bar) {
  platform::check_main_thread("sim::Backend::set_menu");
  if (menu_failure_) return fail(*menu_failure_);
  menu_ = bar;
  binding_ = std::make_shared<Binding>();
  for (auto& entry : menu_->entries) entry->bind(binding_);
  ++menu_installs_;
  return {};
}

expected<std::vector<std::string>, Error> Backend::launch_addresses() { return launch_addresses_; }

void Backend::set_launch_addresses(expected<std::vector<std::string>, Error> addresses) {
  launch_addresses_ = std::move(addresses);
}

// Returns as soon as the queue is empty, with 0 if nobody called exit. Tasks that the host posts
// from loop_ready still run within this call.
int Backend::run() {
  platform::check_main_thread("sim::Backend::run");
  host_->loop_ready();
  run_until_idle();
  return exit_status_.value_or(0);
}

void Backend::exit(int status) {
  // The first status wins: exit(3) followed by restart() still ends with 3.
  if (!exit_status_) exit_status_ = status;
  // Closed before the slot is emptied, so a concurrent post cannot be caught in the slot after it
  // has been cleared.
  queue_.close();
  OnceFunction<void()> held;
  {
    std::lock_guard lock(post_mu_);
    // Moved out so that the task is destroyed after the lock is released; destroying its captures
    // may run code that posts and needs `post_mu_`.
    held = std::move(held_);
    hold_ = Hold::none;
  }
  alerts.drop_pending_permissions();
}

void Backend::restart() {
  restarted_ = true;
  exit(0);
}

bool Backend::step() {
  platform::check_main_thread("sim::Backend::step");
  return queue_.run_one();
}

// Tasks posted by the tasks being run are run and counted too, so one that keeps posting itself
// keeps this from returning.
size_t Backend::run_until_idle() {
  size_t n = 0;
  while (step()) ++n;
  return n;
}

size_t Backend::queued() const { return queue_.size(); }

// The answer is checked before each step, so no task runs once the reply is there. With an empty
// queue it sleeps until another thread posts or replies, without a timeout.
Reply Backend::run_until_answered(const CallResult& result) {
  for (;;) {
    if (result.answered()) return result.reply();
    if (step()) continue;
    std::unique_lock lock(post_mu_);
    posted_.wait(lock, [&] { return queue_.size() > 0 || result.answered(); });
  }
}

// The lock protects no change here. The queue and the replies change outside `post_mu_`, so
// without it a notification could fall between a waiter's check and its sleep and be lost.
void Backend::wake_waiters() {
  std::lock_guard lock(post_mu_);
  posted_.notify_all();
}

// The arguments go as text, as they do from a page; a test that needs malformed or oversized text
// uses call_text.
std::shared_ptr<CallResult> Backend::call(const std::string& label, std::optional<std::string> page_address,
                                          const std::string& command, Json args) {
  return call_text(label, std::move(page_address), command, args.dump());
}

std::shared_ptr<CallResult> Backend::call_text(const std::string& label, std::optional<std::string> page_address,
                                               const std::string& command, std::string args_json) {
  auto result = std::make_shared<CallResult>();
  host_->page_call(label, std::move(page_address), command, std::move(args_json),
                   platform::Responder([this, result](Reply reply) {
                     // add() has released the result's own mutex before wake_waiters locks
                     // `post_mu_`. run_until_answered takes the two in the opposite order, so
                     // holding both here could deadlock.
                     result->add(std::move(reply));
                     wake_waiters();
                   }));
  return result;
}

void Backend::window_destroyed(const SimWindow& gone) {
  auto it = windows_.find(gone.definition.label);
  // The pointer is compared as well as the label: when a newer window has taken the label, the end
  // of the older one must not remove the newer one's entry.
  if (it == windows_.end() || it->second != &gone) return;
  windows_.erase(it);
  closed_.push_back(gone.definition.label);
}

// Reports only whether the host prevented the close; the window is not destroyed here.
bool Backend::request_close(const std::string& label) {
  platform::WindowEvent event{platform::WindowEvent::Kind::close_requested};
  host_->window_event(label, event);
  return event.close_prevented();
}

void Backend::set_focus(const std::string& label, bool focused) {
  // The state changes before the host hears of it, so a handler that looks at the window sees the
  // new value. An unknown label still reaches the host.
  if (auto* w = window(label)) w->focused = focused;
  platform::WindowEvent event{platform::WindowEvent::Kind::focus_changed, focused};
  host_->window_event(label, event);
}

// Ends a deferred set_maximized: after set_maximized(true), passing nullopt makes `maximized`
// true. A value in `by_person` wins over the request and discards it. The event is sent even if
// nothing changed, but not for an unknown label.
void Backend::apply_maximized(const std::string& label, std::optional<bool> by_person) {
  auto* w = window(label);
  if (!w) return;
  if (by_person) w->maximized = *by_person;
  else if (w->requested_maximized) w->maximized = *w->requested_maximized;
  w->requested_maximized.reset();
  platform::WindowEvent event{platform::WindowEvent::Kind::maximized_changed};
  host_->window_event(label, event);
}

void Backend::reopen(bool has_visible_windows) {
  host_->run_event(platform::RunEvent{platform::RunEvent::Kind::reopen, has_visible_windows});
}

void Backend::exit_requested(int status) {
  platform::RunEvent event{platform::RunEvent::Kind::exit_requested};
  event.exit_status = status;
  host_->run_event(event);
}

void Backend::page_load(const std::string& label, PageLoad::Stage stage, const std::string& address) {
  if (auto* w = window(label)) {
    w->address = address;
    if (stage == PageLoad::Stage::committed) w->committed_address = address;
  }
  host_->page_load(label, PageLoad{stage, address});
}

// Completes an earlier navigate() by committing the address the window now has, or an empty one
// when there is no window or address.
void Backend::commit_document(const std::string& label) {
  const auto* w = window(label);
  page_load(label, PageLoad::Stage::committed, w && w->address ? *w->address : std::string());
}

bool Backend::page_fault(const std::string& label, const platform::PageFault& fault) {
  return host_->page_fault(label, fault);
}

void Backend::network_changed(bool available) { host_->network_changed(available); }

void Backend::click_menu(const std::string& id) { host_->menu_clicked(id); }

void Backend::open_deep_links(std::vector<std::string> addresses) { host_->deep_links_opened(std::move(addresses)); }

// Without a handler the navigation is allowed, whereas new_window answers false. The request names
// the committed document, so during a load that has not committed it still carries the previous
// page's address.
platform::NavigationDecision Backend::navigation(const std::string& label, const std::string& address,
                                                 platform::UserGesture gesture) {
  const auto* handlers = host_->handlers(label);
  if (!handlers || !handlers->on_navigation) return platform::NavigationDecision::allow;
  const auto* w = window(label);
  return handlers->on_navigation(
      platform::NavigationRequest{address, w ? w->committed_address : std::nullopt, gesture});
}

bool Backend::new_window(const std::string& label, const std::string& address, platform::UserGesture gesture) {
  const auto* handlers = host_->handlers(label);
  if (!handlers || !handlers->on_new_window) return false;
  return handlers->on_new_window(address, gesture);
}

bool Backend::download(const std::string& label, platform::DownloadEvent& event) {
  return host_->decide_download(label, event);
}

platform::LocalResponse Backend::fetch_local(const std::string& path) const { return host_->serve_local(path); }

SimWindow* Backend::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Labels stay listed after their windows are gone, and a label used twice appears twice.
std::vector<std::string> Backend::created_windows() const { return created_; }

}  // namespace velmor::sim
