// In-memory OS services: each answers what the test set and records what the program asked.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <deque>
#include <map>

#include "platform/notifications.h"
#include "platform/os_services.h"
#include "platform/page_call.h"

namespace velmor::sim {

using platform::Json;

class LoginItems final : public platform::LoginItemService {
 public:
  Status status() override;
  velmor::Status register_item() override;
  velmor::Status unregister_item() override;

  // Test side.
  void set_status(Status s);
  void fail_next_calls(bool fail);  // registration and unregistration report failure
  int register_calls() const;
  int unregister_calls() const;

 private:
  mutable std::mutex mu_;
  Status status_ = Status::not_registered;
  bool fail_ = false;
  int register_calls_ = 0, unregister_calls_ = 0;
};

class SavePanel final : public platform::SavePanel {
 public:
  std::optional<std::string> choose_destination(const std::string& suggested_name) override;

  // Test side: the next answers, in order (nullopt = the user cancels). With none
  // queued the panel is cancelled.
  void answer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
  const std::vector<std::string>& requests() const { return requests_; }  // suggested names

 private:
  std::deque<std::optional<std::string>> answers_;
  std::vector<std::string> requests_;
};

class BrowserLauncher final : public platform::BrowserLauncher {
 public:
  velmor::Status open(const std::string& address) override;

  void fail_with(std::optional<std::string> system_text);
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> failure_;
  std::vector<std::string> opened_;
};

// The administrator's approval and the move after it. Approved, it moves the folders
// itself (they are the test's own); refused or cancelled, it touches nothing.
class PrivilegedMover final : public platform::PrivilegedMover {
 public:
  enum class Answer { approve, fail, cancel };
  velmor::Status move_into_place(const std::filesystem::path& installed,
                                 const std::filesystem::path& replacement) override;

  // Test side.
  void answer(Answer answer);
  // (installed, replacement) of every call, in order.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> requests() const;

 private:
  mutable std::mutex mu_;
  Answer answer_ = Answer::approve;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> requests_;
};

class ProcessInfo final : public platform::ProcessInfo {
 public:
  expected<std::filesystem::path, Error> executable_path() override;
  void set_executable_path(expected<std::filesystem::path, Error> path);

 private:
  mutable std::mutex mu_;
  expected<std::filesystem::path, Error> path_ = std::filesystem::path("/Applications/Velmor.app/Contents/MacOS/velmor");
};

class NotificationCenter final : public platform::NotificationCenter {
 public:
  void request_authorization(uint32_t options,
                             OnceFunction<void(bool, std::optional<std::string>)> done) override;
  void set_delegate(platform::NotificationDelegate* delegate) override;

  // Test side. Answers the oldest pending permission request, on the calling thread;
  // false when none is pending.
  bool answer_authorization(bool granted, std::optional<std::string> error = std::nullopt);
  size_t pending_authorizations() const;
  std::vector<uint32_t> requested_options() const;
  platform::NotificationDelegate* delegate() const;

 private:
  mutable std::mutex mu_;
  std::deque<OnceFunction<void(bool, std::optional<std::string>)>> pending_;
  std::vector<uint32_t> options_;
  platform::NotificationDelegate* delegate_ = nullptr;
};

class RemoteNotifications final : public platform::RemoteNotifications {
 public:
  int install_delegate(platform::RemoteRegistrationDelegate* delegate) override;
  bool has_application_delegate() override { return has_app_delegate_; }
  void register_for_remote() override { ++register_calls_; }
  void unregister_for_remote() override { ++unregister_calls_; }

  // Test side.
  void set_has_application_delegate(bool has) { has_app_delegate_ = has; }
  void set_preexisting_methods(int count) { preexisting_ = count; }  // 0..2 already on the delegate class
  platform::RemoteRegistrationDelegate* delegate() const { return delegate_; }
  int register_calls() const { return register_calls_; }
  int unregister_calls() const { return unregister_calls_; }

 private:
  bool has_app_delegate_ = true;
  int preexisting_ = 0;
  int register_calls_ = 0, unregister_calls_ = 0;
  platform::RemoteRegistrationDelegate* delegate_ = nullptr;
};

class Entitlements final : public platform::Entitlements {
 public:
  expected<std::optional<Value>, Error> read(const std::string& key) override;

  void set(const std::string& key, Value value);
  void fail_reading(bool fail);

 private:
  mutable std::mutex mu_;
  std::map<std::string, Value> values_;
  bool fail_ = false;
};

}  // namespace velmor::sim
