// The OS services on a freedesktop desktop: xdg-open, XDG autostart, pkexec, the GTK
// save dialog. Alerts are in gtk.notifications.h and gtk.push.h.
#pragma once

#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_services.h"

namespace velmor::gtk {

class LoginItems final : public platform::LoginItemService {
 public:
  // `entry_path`: the autostart entry; `exec` and `name` go into it when registering.
  LoginItems(std::filesystem::path entry_path, std::string name);
  Status status() override;
  velmor::Status register_item() override;
  velmor::Status unregister_item() override;

 private:
  std::mutex mu_;
  std::filesystem::path path_;
  std::string name_;
};

class SavePanel final : public platform::SavePanel {
 public:
  std::optional<std::string> choose_destination(const std::string& suggested_name) override;
};

class BrowserLauncher final : public platform::BrowserLauncher {
 public:
  velmor::Status open(const std::string& address) override;
};

class PrivilegedShell final : public platform::PrivilegedShell {
 public:
  velmor::Status run(const std::string& shell_command) override;
};

class ProcessInfo final : public platform::ProcessInfo {
 public:
  expected<std::filesystem::path, Error> executable_path() override;
};

// The running executable as /proc/self/exe names it.
expected<std::filesystem::path, Error> running_executable();

// Writes a desktop entry file atomically. `keys` in order under [Desktop Entry].
Status write_desktop_entry(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& keys);

// Quotes an argument for a desktop entry's Exec key.
std::string desktop_exec_quote(const std::string& argument);

}  // namespace velmor::gtk
