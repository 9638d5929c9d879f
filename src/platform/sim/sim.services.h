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

#include "platform/alerts.h"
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

// Every launcher the program starts keeps running until the test ends it.
class BrowserLauncher final : public platform::BrowserLauncher {
 public:
  void open(const std::string& address, OnceFunction<void(velmor::Status)> done) override;

  // Test side, main thread. Every address handed to a launcher, in order.
  std::vector<std::string> opened() const;
  // Launchers that have not ended yet.
  size_t running() const;
  // The oldest running launcher ends with `outcome` (a failure: the system's text for
  // a launcher that could not start or found no browser); false when none runs.
  bool finish(velmor::Status outcome = {});

 private:
  std::vector<std::string> opened_;
  std::deque<OnceFunction<void(velmor::Status)>> running_;
};

// The administrator's approval and the program after it: approved, it does what the
// test says the program does; refused or cancelled, nothing.
class PrivilegedRunner final : public platform::PrivilegedRunner {
 public:
  enum class Answer { approve, fail, cancel };
  velmor::Status run(const platform::PrivilegedCommand& command) override;

  // Test side.
  void answer(Answer answer);
  // What an approved command does here, as the program would with root's rights;
  // unset: nothing, and success.
  void on_approve(std::function<velmor::Status(const platform::PrivilegedCommand&)> action);
  // Every command asked for, in order.
  std::vector<platform::PrivilegedCommand> requests() const;

 private:
  mutable std::mutex mu_;
  Answer answer_ = Answer::approve;
  std::function<velmor::Status(const platform::PrivilegedCommand&)> on_approve_;
  std::vector<platform::PrivilegedCommand> requests_;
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

// Alerts on the in-memory desktop: an installed, signed program by default. Tests
// answer the permission prompt, deliver the push service's outcome and open alerts;
// nothing reaches the program until it listens.
class Alerts final : public platform::AlertService {
 public:
  bool alerts_available() override;
  bool signed_for_push() override;
  bool listen(std::shared_ptr<platform::AlertEvents> events) override;
  void request_permission(platform::AlertStyle style, OnceFunction<void(bool)> done) override;
  void register_for_token() override;
  void unregister() override;
  void show_alert(const Json& payload) override;

  // Test side, any thread. What the desktop says of this program.
  struct Desktop {
    bool available = true;         // alerts_available
    bool signed_for_push = true;   // signed_for_push
    bool delivers_events = true;   // listen
  };
  void set_desktop(Desktop desktop);
  // Answers the oldest pending permission request on the calling thread; false when
  // none is pending.
  bool answer_permission(bool granted);
  size_t pending_permissions() const;
  // Blocks until a request is pending (true) or `stop` is requested (false).
  bool wait_for_permission(std::stop_token stop) const;
  std::vector<platform::AlertStyle> requested_styles() const;
  // The event loop ended: unanswered requests are dropped.
  void drop_pending_permissions();
  int register_calls() const { return register_calls_; }
  int unregister_calls() const { return unregister_calls_; }

  // Test side: what the system does with an alert; false or nullopt when the program
  // does not listen. An alert arrives while the application is in front: the style
  // the program chose.
  std::optional<platform::AlertStyle> present_alert();
  // Any thread. The user opens an alert whose user information is `user_info` (a JSON
  // object; its "route" is text only when it is a JSON string).
  bool open_alert(const Json& user_info);
  // Main thread. The push service reports the registration's outcome.
  bool deliver_token(std::span<const uint8_t> token);
  bool fail_registration();
  // Main thread. Anything else the desktop reports about the registration or its
  // messages (a distributor's endpoint, a message, the end of the registration).
  bool report(const std::function<void(platform::AlertEvents&)>& event);
  // The payloads of the alerts the program asked to show, oldest first.
  std::vector<Json> shown_alerts() const;

 private:
  std::shared_ptr<platform::AlertEvents> listener() const;

  mutable std::mutex mu_;
  mutable std::condition_variable_any requested_;
  Desktop desktop_;
  std::shared_ptr<platform::AlertEvents> events_;
  std::deque<OnceFunction<void(bool)>> pending_;
  std::vector<platform::AlertStyle> styles_;
  std::vector<Json> shown_;
  std::atomic<int> register_calls_ = 0, unregister_calls_ = 0;
};

}  // namespace velmor::sim
