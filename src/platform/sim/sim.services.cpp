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
  // What the desktop's loop runs while the panel waits for its answer.
  if (auto meanwhile = std::move(while_open_)) meanwhile();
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
expected<platform::FileIdentity, Error> ProcessInfo::executable_identity() {
  std::lock_guard lock(mu_);
  if (identity_) return *identity_;
  if (!path_) return unexpected(path_.error());
  struct stat st {};
  if (::stat(path_->c_str(), &st) != 0) return fail(path_->string() + ": " + std::strerror(errno));
  return platform::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
void ProcessInfo::set_executable_identity(std::optional<expected<platform::FileIdentity, Error>> identity) {
  std::lock_guard lock(mu_);
  identity_ = std::move(identity);
}

ObjectRuntime::ObjectRuntime()
    : platform::ObjectTable({"NSObject", "UNUserNotificationCenterDelegate"}, application_delegate_name) {}

void NotificationCenter::request_authorization(uint32_t options,
                                               OnceFunction<void(bool, std::optional<std::string>)> done) {
  platform::check_main_thread("sim::NotificationCenter::request_authorization");
  std::lock_guard lock(mu_);
  options_.push_back(options);
  pending_.push_back(std::move(done));
  requested_.notify_all();
}
bool NotificationCenter::wait_for_authorization(std::stop_token stop) const {
  std::unique_lock lock(mu_);
  return requested_.wait(lock, stop, [&] { return !pending_.empty(); });
}
void NotificationCenter::set_delegate(ClassRef delegate_class,
                                      std::shared_ptr<platform::NotificationDelegate> delegate) {
  platform::check_main_thread("sim::NotificationCenter::set_delegate");
  std::shared_ptr<platform::NotificationDelegate> released;
  std::lock_guard lock(mu_);
  released = std::move(delegate_);
  delegate_class_ = delegate_class;
  delegate_ = std::move(delegate);
  ++delegates_set_;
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
void NotificationCenter::drop_pending_authorizations() {
  std::deque<OnceFunction<void(bool, std::optional<std::string>)>> dropped;
  std::lock_guard lock(mu_);
  dropped.swap(pending_);
}
std::optional<NotificationCenter::ClassRef> NotificationCenter::delegate_class() const {
  std::lock_guard lock(mu_);
  return delegate_class_;
}
int NotificationCenter::delegates_set() const {
  std::lock_guard lock(mu_);
  return delegates_set_;
}
std::shared_ptr<platform::NotificationDelegate> NotificationCenter::delegate_for(const char* selector) const {
  std::lock_guard lock(mu_);
  if (!delegate_ || !delegate_class_ || !runtime_.has_program_method(*delegate_class_, selector)) return nullptr;
  return delegate_;
}
std::optional<std::optional<uint32_t>> NotificationCenter::present_alert() {
  auto delegate = delegate_for("userNotificationCenter:willPresentNotification:withCompletionHandler:");
  if (!delegate) return std::nullopt;
  std::optional<uint32_t> options;
  delegate->will_present([&options](uint32_t chosen) { options = chosen; });
  return options;
}
std::optional<bool> NotificationCenter::open_alert(const Json& user_info) {
  auto delegate = delegate_for("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:");
  if (!delegate) return std::nullopt;
  std::optional<std::string> route;
  if (auto it = user_info.find("route"); it != user_info.end() && it->is_string()) route = it->get<std::string>();
  bool completed = false;
  delegate->did_receive_response(std::move(route), [&completed] { completed = true; });
  return completed;
}

void RemoteNotifications::set_registration_delegate(std::shared_ptr<platform::RemoteRegistrationDelegate> delegate) {
  platform::check_main_thread("sim::RemoteNotifications::set_registration_delegate");
  delegate_ = std::move(delegate);
}
void RemoteNotifications::register_for_remote() {
  platform::check_main_thread("sim::RemoteNotifications::register_for_remote");
  ++register_calls_;
}
void RemoteNotifications::unregister_for_remote() {
  platform::check_main_thread("sim::RemoteNotifications::unregister_for_remote");
  ++unregister_calls_;
}
std::shared_ptr<platform::RemoteRegistrationDelegate> RemoteNotifications::delegate_for(const char* selector) const {
  platform::check_main_thread("sim::RemoteNotifications: a registration callback");
  auto cls = runtime_.application_delegate_class();
  if (!delegate_ || !cls || !runtime_.has_program_method(*cls, selector)) return nullptr;
  return delegate_;
}
bool RemoteNotifications::deliver_token(std::span<const uint8_t> token) {
  auto delegate = delegate_for("application:didRegisterForRemoteNotificationsWithDeviceToken:");
  if (delegate) delegate->did_register(token);
  return delegate != nullptr;
}
bool RemoteNotifications::fail_registration() {
  auto delegate = delegate_for("application:didFailToRegisterForRemoteNotificationsWithError:");
  if (delegate) delegate->did_fail_to_register();
  return delegate != nullptr;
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
void Entitlements::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  values_.erase(key);
}
void Entitlements::fail_reading(bool f) {
  std::lock_guard lock(mu_);
  fail_ = f;
}

}  // namespace velmor::sim
