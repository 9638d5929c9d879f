// The OS services on a freedesktop desktop: xdg-open, XDG autostart, pkexec, the GTK
// save dialog; alerts, push registration and code-signing entitlements do not exist
// here and say so.
#pragma once

#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/notifications.h"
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

class NotificationCenter final : public platform::NotificationCenter {
 public:
  void request_authorization(uint32_t options,
                             OnceFunction<void(bool granted, std::optional<std::string> error)> done) override;
  void set_delegate(platform::ObjectRuntime::ClassRef delegate_class,
                    std::shared_ptr<platform::NotificationDelegate> delegate) override;

 private:
  std::shared_ptr<platform::NotificationDelegate> delegate_;
};

class RemoteNotifications final : public platform::RemoteNotifications {
 public:
  void set_registration_delegate(std::shared_ptr<platform::RemoteRegistrationDelegate> delegate) override;
  void register_for_remote() override;
  void unregister_for_remote() override;

 private:
  std::shared_ptr<platform::RemoteRegistrationDelegate> delegate_;
};

class Entitlements final : public platform::Entitlements {
 public:
  expected<std::optional<Value>, Error> read(const std::string& key) override;
};

// The running executable as /proc/self/exe names it.
expected<std::filesystem::path, Error> running_executable();

// Writes a desktop entry file atomically. `keys` in order under [Desktop Entry].
Status write_desktop_entry(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& keys);

// Quotes an argument for a desktop entry's Exec key.
std::string desktop_exec_quote(const std::string& argument);

}  // namespace velmor::gtk
