// The OS services on a freedesktop desktop: the browser launcher (xdg-open), XDG
// autostart, pkexec, the GTK save dialog. Alerts are in gtk.alerts.h and
// gtk.push.h.
#pragma once

#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "base/once_function.h"
#include "platform/os_services.h"

namespace velmor::gtk {

// The login item is an XDG autostart entry: the desktop session starts its Exec at login.
class LoginItems final : public platform::LoginItemService {
 public:
  // `entry_path`: the autostart entry. `executable`: the program the entry starts, an
  // absolute path taken when the process started, so that the entry keeps naming the
  // installed program even after an update has replaced the running file. `name`: what
  // the desktop's settings show. `icon`: the icon's name in the icon theme, which the
  // desktop's list of startup programs shows beside the name.
  LoginItems(std::filesystem::path entry_path, std::string name, std::filesystem::path executable, std::string icon);
  // Any thread. The name that later registrations write.
  void set_name(std::string name);
  Status status() override;
  velmor::Status register_item() override;
  velmor::Status unregister_item() override;

 private:
  std::mutex mu_;
  std::filesystem::path path_;
  std::string name_;
  std::filesystem::path executable_;
  std::string icon_;
};

class SavePanel final : public platform::SavePanel {
 public:
  // `answer`: when not empty, the path the panel answers with at once instead of showing
  // itself (the development build's stand-in for a person).
  explicit SavePanel(std::string answer = {}) : answer_(std::move(answer)) {}
  std::optional<std::string> choose_destination(const std::string& suggested_name) override;

 private:
  std::string answer_;
};

// Runs `program` (an absolute path: the environment's PATH does not choose who receives
// the user's addresses) with the address as its only argument, never through a shell,
// and watches it from the main context: its exit status tells whether a browser took
// the address. A launcher that has not ended after `verdict_time` runs the browser
// itself in the foreground (xdg-open does when it falls back to $BROWSER), and counts
// as a success then.
class BrowserLauncher final : public platform::BrowserLauncher {
 public:
  explicit BrowserLauncher(std::string program, unsigned verdict_seconds = 5)
      : program_(std::move(program)), verdict_seconds_(verdict_seconds) {}
  void open(const std::string& address, OnceFunction<void(velmor::Status)> done) override;

 private:
  std::string program_;
  unsigned verdict_seconds_;
};

// polkit's pkexec asks for an administrator's approval (the program's own action names
// it, where its policy is installed) and runs the program with its arguments as root.
class PrivilegedRunner final : public platform::PrivilegedRunner {
 public:
  // `pkexec`: an absolute path, never looked up in PATH (it is what runs as root).
  explicit PrivilegedRunner(std::string pkexec = "/usr/bin/pkexec") : pkexec_(std::move(pkexec)) {}
  velmor::Status run(const platform::PrivilegedCommand& command) override;

 private:
  std::string pkexec_;
};

class ProcessInfo final : public platform::ProcessInfo {
 public:
  expected<std::filesystem::path, Error> executable_path() override;
  // /proc/self/exe's file, which stays the started one when an update replaces its path.
  expected<platform::FileIdentity, Error> executable_identity() override;
};

// The running executable as /proc/self/exe names it.
expected<std::filesystem::path, Error> running_executable();

}  // namespace velmor::gtk
