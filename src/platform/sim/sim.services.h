// In-memory OS services: each answers what the test set and records what the program asked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>
#include <deque>
#include <map>

#include "platform/notifications.h"
#include "platform/object_table.h"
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
  // Runs `meanwhile` once, inside the next panel, before it is answered: the main loop
  // goes on while a modal panel waits.
  void while_open(std::function<void()> meanwhile) { while_open_ = std::move(meanwhile); }

 private:
  std::function<void()> while_open_;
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
  // The identity of the file at the executable's path, looked up when asked, unless a
  // test set another (a program that an update has replaced).
  expected<platform::FileIdentity, Error> executable_identity() override;
  void set_executable_identity(std::optional<expected<platform::FileIdentity, Error>> identity);

 private:
  mutable std::mutex mu_;
  expected<std::filesystem::path, Error> path_ = std::filesystem::path("/Applications/Velmor.app/Contents/MacOS/velmor");
  std::optional<expected<platform::FileIdentity, Error>> identity_;
};

// The object runtime of the in-memory desktop: the program's own table, with an
// application delegate and the two protocols the alerts use. Tests put a class or a
// method there first (allocate_class, add_foreign_method) to see the program's own
// refused.
class ObjectRuntime final : public platform::ObjectTable {
 public:
  static constexpr const char* application_delegate_name = "SimApplicationDelegate";
  ObjectRuntime();
};

class NotificationCenter final : public platform::NotificationCenter {
 public:
  using ClassRef = platform::ObjectRuntime::ClassRef;
  explicit NotificationCenter(platform::ObjectTable& runtime) : runtime_(runtime) {}

  void request_authorization(uint32_t options,
                             OnceFunction<void(bool, std::optional<std::string>)> done) override;
  void set_delegate(ClassRef delegate_class, std::shared_ptr<platform::NotificationDelegate> delegate) override;

  // Test side, any thread. Answers the oldest pending permission request on the calling
  // thread; false when none is pending.
  bool answer_authorization(bool granted, std::optional<std::string> error = std::nullopt);
  size_t pending_authorizations() const;
  // Blocks until a request is pending (true) or `stop` is requested (false).
  bool wait_for_authorization(std::stop_token stop) const;
  std::vector<uint32_t> requested_options() const;
  // The event loop ended: unanswered requests are dropped.
  void drop_pending_authorizations();

  // The class of the delegate instance kept, and how many instances were set.
  std::optional<ClassRef> delegate_class() const;
  int delegates_set() const;

  // Test side, any thread: what the system does with an alert. They reach the program
  // only through its own methods on the delegate's class; nullopt when they do not.
  // An alert arrives while the application is in front: the options the program
  // answered with, or nullopt.
  std::optional<std::optional<uint32_t>> present_alert();
  // The user opens an alert whose user information is `user_info` (a JSON object; its
  // "route" is text only when it is a JSON string): whether the program had called the
  // completion by the time its method returned.
  std::optional<bool> open_alert(const Json& user_info);

 private:
  std::shared_ptr<platform::NotificationDelegate> delegate_for(const char* selector) const;

  platform::ObjectTable& runtime_;
  mutable std::mutex mu_;
  mutable std::condition_variable_any requested_;
  std::deque<OnceFunction<void(bool, std::optional<std::string>)>> pending_;
  std::vector<uint32_t> options_;
  std::optional<ClassRef> delegate_class_;
  std::shared_ptr<platform::NotificationDelegate> delegate_;
  int delegates_set_ = 0;
};

class RemoteNotifications final : public platform::RemoteNotifications {
 public:
  explicit RemoteNotifications(platform::ObjectTable& runtime) : runtime_(runtime) {}

  void set_registration_delegate(std::shared_ptr<platform::RemoteRegistrationDelegate> delegate) override;
  void register_for_remote() override;
  void unregister_for_remote() override;

  // Test side, main thread: the system reports the registration's outcome. It reaches
  // the program only through its own methods on the application delegate's class;
  // false when it does not.
  bool deliver_token(std::span<const uint8_t> token);
  bool fail_registration();
  int register_calls() const { return register_calls_; }
  int unregister_calls() const { return unregister_calls_; }

 private:
  std::shared_ptr<platform::RemoteRegistrationDelegate> delegate_for(const char* selector) const;

  platform::ObjectTable& runtime_;
  std::shared_ptr<platform::RemoteRegistrationDelegate> delegate_;  // main thread
  std::atomic<int> register_calls_ = 0, unregister_calls_ = 0;
};

class Entitlements final : public platform::Entitlements {
 public:
  expected<std::optional<Value>, Error> read(const std::string& key) override;

  void set(const std::string& key, Value value);
  void remove(const std::string& key);
  void fail_reading(bool fail);

 private:
  mutable std::mutex mu_;
  std::map<std::string, Value> values_;
  bool fail_ = false;
};

}  // namespace velmor::sim
