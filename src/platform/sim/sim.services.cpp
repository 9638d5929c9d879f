#include "platform/sim/sim.services.h"

#include "platform/thread_check.h"

namespace velmor::sim {

LoginItems::Status LoginItems::status() {
  std::lock_guard lock(mu_);
  return status_;
}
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
  requests_.push_back(suggested_name);
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

velmor::Status BrowserLauncher::open(const std::string& address) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(*failure_);
  opened_.push_back(address);
  return {};
}
void BrowserLauncher::fail_with(std::optional<std::string> system_text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(system_text);
}
std::vector<std::string> BrowserLauncher::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

velmor::Status PrivilegedMover::move_into_place(const std::filesystem::path& installed,
                                                const std::filesystem::path& replacement) {
  platform::check_main_thread("sim::PrivilegedMover::move_into_place");
  std::lock_guard lock(mu_);
  requests_.emplace_back(installed, replacement);
  if (answer_ == Answer::cancel) return fail("the administrator's approval was cancelled");
  if (answer_ == Answer::fail) return fail("the move failed");
  std::error_code ec;
  std::filesystem::remove_all(installed, ec);
  if (!ec) std::filesystem::rename(replacement, installed, ec);
  if (ec) return fail(ec.message());
  return {};
}
void PrivilegedMover::answer(Answer answer) {
  std::lock_guard lock(mu_);
  answer_ = answer;
}
std::vector<std::pair<std::filesystem::path, std::filesystem::path>> PrivilegedMover::requests() const {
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

void NotificationCenter::request_authorization(uint32_t options,
                                               OnceFunction<void(bool, std::optional<std::string>)> done) {
  std::lock_guard lock(mu_);
  options_.push_back(options);
  pending_.push_back(std::move(done));
}
void NotificationCenter::set_delegate(platform::NotificationDelegate* delegate) {
  std::lock_guard lock(mu_);
  delegate_ = delegate;
}
bool NotificationCenter::answer_authorization(bool granted, std::optional<std::string> error) {
  OnceFunction<void(bool, std::optional<std::string>)> done;
  {
    std::lock_guard lock(mu_);
    if (pending_.empty()) return false;
    done = std::move(pending_.front());
    pending_.pop_front();
  }
  std::move(done)(granted, std::move(error));
  return true;
}
size_t NotificationCenter::pending_authorizations() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}
std::vector<uint32_t> NotificationCenter::requested_options() const {
  std::lock_guard lock(mu_);
  return options_;
}
platform::NotificationDelegate* NotificationCenter::delegate() const {
  std::lock_guard lock(mu_);
  return delegate_;
}

int RemoteNotifications::install_delegate(platform::RemoteRegistrationDelegate* delegate) {
  delegate_ = delegate;
  return 2 - preexisting_;
}

expected<std::optional<Entitlements::Value>, Error> Entitlements::read(const std::string& key) {
  std::lock_guard lock(mu_);
  if (fail_) return fail("no task reference for the running program");
  auto it = values_.find(key);
  if (it == values_.end()) return std::optional<Value>();
  return std::optional<Value>(it->second);
}
void Entitlements::set(const std::string& key, Value value) {
  std::lock_guard lock(mu_);
  values_[key] = std::move(value);
}
void Entitlements::fail_reading(bool f) {
  std::lock_guard lock(mu_);
  fail_ = f;
}

}  // namespace velmor::sim
