/*
 * In-memory services that stand in for the desktop: state set by a test decides the answers, and
 * calls are kept as records. Browser launches and permission requests don't finish by themselves;
 * their callbacks wait in queues, oldest first, until the test ends them, and then run on the
 * thread that does so. Where a mutex guards the state, callbacks are taken out under it and run
 * after it is released, so they can call back into the same service. SavePanel and BrowserLauncher
 * hold no lock and need their callers on one thread. Alert events reach the program through the
 * listener kept by listen().
 */
#include "platform/sim/sim.services.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/thread_check.h"

namespace velmor::sim {

LoginItems::Status LoginItems::status() {
  std::lock_guard lock(mu_);
  return status_;
}
// Counts the attempt before checking for failure, so failed calls show in register_calls() while
// the status keeps its old value.
velmor::Status LoginItems::register_item() {
  std::lock_guard lock(mu_);
  ++register_calls_;
  if (fail_) return fail("The operation couldn't be completed.");
  status_ = Status::enabled;
  return {};
}
velmor::Status LoginItems::unregister_item() {
  std::lock_guard lock(mu_);
  ++unregister_calls_;
  if (fail_) return fail("The operation couldn't be completed.");
  status_ = Status::not_registered;
  return {};
}
void LoginItems::set_status(Status s) {
  std::lock_guard lock(mu_);
  status_ = s;
}
// The flag stays set until it is cleared with false, however many calls fail meanwhile.
void LoginItems::fail_next_calls(bool f) {
  std::lock_guard lock(mu_);
  fail_ = f;
}
int LoginItems::register_calls() const {
  std::lock_guard lock(mu_);
  return register_calls_;
}
int LoginItems::unregister_calls() const {
  std::lock_guard lock(mu_);
  return unregister_calls_;
}

std::optional<std::string> SavePanel::choose_destination(const std::string& suggested_name) {
  // Recorded before the callback below runs. The answers are read only after it, so the callback
  // can still queue the answer for this very panel.
  requests_.push_back(suggested_name);
  // What the desktop's loop runs while the panel waits for its answer.
  if (auto meanwhile = std::move(while_open_)) meanwhile();
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void BrowserLauncher::open(const std::string& address, OnceFunction<void(velmor::Status)> done) {
  opened_.push_back(address);
  running_.push_back(std::move(done));
}
std::vector<std::string> BrowserLauncher::opened() const { return opened_; }
size_t BrowserLauncher::running() const { return running_.size(); }
// The callback leaves the queue before it runs: with two launchers running, running() reads 1
// inside it, and it may call open() or finish() itself.
bool BrowserLauncher::finish(velmor::Status outcome) {
  if (running_.empty()) return false;
  auto done = std::move(running_.front());
  running_.pop_front();
  std::move(done)(std::move(outcome));
  return true;
}

velmor::Status PrivilegedRunner::run(const platform::PrivilegedCommand& command) {
  platform::check_main_thread("sim::PrivilegedRunner::run");
  std::function<velmor::Status(const platform::PrivilegedCommand&)> action;
  {
    std::lock_guard lock(mu_);
    // Recorded before the answer is looked at, so refused and cancelled commands appear in
    // requests() too.
    requests_.push_back(command);
    if (answer_ == Answer::cancel) return fail("the administrator's approval was cancelled");
    if (answer_ == Answer::fail) return fail("the program failed");
    // Copied so that it runs without the lock; the mutex is not recursive, and an action that
    // calls requests() or on_approve() would otherwise deadlock.
    action = on_approve_;
  }
  return action ? action(command) : velmor::Status();
}

void PrivilegedRunner::answer(Answer answer) {
  std::lock_guard lock(mu_);
  answer_ = answer;
}

void PrivilegedRunner::on_approve(std::function<velmor::Status(const platform::PrivilegedCommand&)> action) {
  std::lock_guard lock(mu_);
  on_approve_ = std::move(action);
}

std::vector<platform::PrivilegedCommand> PrivilegedRunner::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

expected<std::filesystem::path, Error> ProcessInfo::executable_path() {
  std::lock_guard lock(mu_);
  return path_;
}
void ProcessInfo::set_executable_path(expected<std::filesystem::path, Error> path) {
  std::lock_guard lock(mu_);
  path_ = std::move(path);
}
expected<platform::FileIdentity, Error> ProcessInfo::executable_identity() {
  std::lock_guard lock(mu_);
  // An identity set by the test wins even when the path holds an error, and may itself be an
  // error.
  if (identity_) return *identity_;
  if (!path_) return unexpected(path_.error());
  struct stat st {};
  // Looked up afresh on each call, so a file renamed over the path shows up as a different device
  // and inode pair.
  if (::stat(path_->c_str(), &st) != 0) return fail(path_->string() + ": " + std::strerror(errno));
  return platform::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
void ProcessInfo::set_executable_identity(std::optional<expected<platform::FileIdentity, Error>> identity) {
  std::lock_guard lock(mu_);
  identity_ = std::move(identity);
}

bool Alerts::alerts_available() {
  std::lock_guard lock(mu_);
  return desktop_.available;
}
bool Alerts::signed_for_push() {
  std::lock_guard lock(mu_);
  return desktop_.signed_for_push;
}
bool Alerts::listen(std::shared_ptr<platform::AlertEvents> events) {
  platform::check_main_thread("sim::Alerts::listen");
  std::lock_guard lock(mu_);
  // A refusal leaves an earlier listener in place, and set_desktop() doesn't remove one either.
  if (!desktop_.delivers_events) return false;
  events_ = std::move(events);
  return true;
}
void Alerts::request_permission(platform::AlertStyle style, OnceFunction<void(bool)> done) {
  platform::check_main_thread("sim::Alerts::request_permission");
  std::lock_guard lock(mu_);
  styles_.push_back(style);
  pending_.push_back(std::move(done));
  requested_.notify_all();
}
void Alerts::register_for_token() {
  platform::check_main_thread("sim::Alerts::register_for_token");
  ++register_calls_;
}
void Alerts::unregister() {
  platform::check_main_thread("sim::Alerts::unregister");
  ++unregister_calls_;
}
void Alerts::set_desktop(Desktop desktop) {
  std::lock_guard lock(mu_);
  desktop_ = desktop;
}
bool Alerts::answer_permission(bool granted) {
  OnceFunction<void(bool)> done;
  {
    std::lock_guard lock(mu_);
    if (pending_.empty()) return false;
    done = std::move(pending_.front());
    pending_.pop_front();
  }
  std::move(done)(granted);
  return true;
}
size_t Alerts::pending_permissions() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}
bool Alerts::wait_for_permission(std::stop_token stop) const {
  std::unique_lock lock(mu_);
  // Returns at once if a request is already pending, and leaves it queued for answer_permission().
  return requested_.wait(lock, stop, [&] { return !pending_.empty(); });
}
std::vector<platform::AlertStyle> Alerts::requested_styles() const {
  std::lock_guard lock(mu_);
  return styles_;
}
void Alerts::drop_pending_permissions() {
  // Declared before the lock, so it is destroyed after the unlock: the callbacks are destroyed,
  // uncalled, with the mutex free.
  std::deque<OnceFunction<void(bool)>> dropped;
  std::lock_guard lock(mu_);
  dropped.swap(pending_);
}
// The returned shared_ptr keeps the listener alive during an event, even if listen() replaces it
// meanwhile.
std::shared_ptr<platform::AlertEvents> Alerts::listener() const {
  std::lock_guard lock(mu_);
  return events_;
}
std::optional<platform::AlertStyle> Alerts::present_alert() {
  auto events = listener();
  if (!events) return std::nullopt;
  return events->style_in_front();
}
bool Alerts::open_alert(const Json& user_info) {
  auto events = listener();
  if (!events) return false;
  // Stays empty for a missing or non-string route, as in {"route": 5}; the alert is still reported
  // as opened.
  std::optional<std::string> route;
  if (auto it = user_info.find("route"); it != user_info.end() && it->is_string()) route = it->get<std::string>();
  events->alert_opened(std::move(route));
  return true;
}
bool Alerts::deliver_token(std::span<const uint8_t> token) {
  platform::check_main_thread("sim::Alerts::deliver_token");
  auto events = listener();
  if (events) events->token_received(token);
  // Tells only that a listener was there, not what it made of the token.
  return events != nullptr;
}
bool Alerts::report(const std::function<void(platform::AlertEvents&)>& event) {
  platform::check_main_thread("sim::Alerts::report");
  auto events = listener();
  if (events) event(*events);
  return events != nullptr;
}
void Alerts::show_alert(const Json& payload) {
  platform::check_main_thread("sim::Alerts::show_alert");
  std::lock_guard lock(mu_);
  shown_.push_back(payload);
}
std::vector<Json> Alerts::shown_alerts() const {
  std::lock_guard lock(mu_);
  return shown_;
}
bool Alerts::fail_registration() {
  platform::check_main_thread("sim::Alerts::fail_registration");
  auto events = listener();
  if (events) events->registration_failed();
  return events != nullptr;
}

}  // namespace velmor::sim
