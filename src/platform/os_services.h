// Operating-system services the program calls, each a narrow interface in the
// program's own terms. Backends implement them; tests use the in-memory ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/once_function.h"

namespace velmor::platform {

// The application's login item ("open at login") as the system records it.
class LoginItemService {
 public:
  enum class Status { not_registered = 0, enabled = 1, requires_approval = 2, not_found = 3 };
  virtual ~LoginItemService() = default;
  // Any thread; synchronous.
  virtual Status status() = 0;
  virtual velmor::Status register_item() = 0;
  virtual velmor::Status unregister_item() = 0;
};

// The desktop's modal "save as" dialog.
class SavePanel {
 public:
  virtual ~SavePanel() = default;
  // Main thread only; blocks until the user answers. Folder creation is allowed and the
  // name field is preset to `suggested_name`. nullopt when the user does not confirm;
  // otherwise the chosen location's file-system path, which may be empty when the
  // location has none.
  virtual std::optional<std::string> choose_destination(const std::string& suggested_name) = 0;
};

// Opens an address in the user's default browser.
class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Main thread. Starts the system's launcher with `address` as its only argument and
  // returns at once. `done` runs once, later and on the main thread, never inside the
  // call: with success once the launcher has handed the address on, with the failure
  // (the system's text) when it could not be started or ended saying that no browser
  // took the address. `done` may never run for a launcher still running when the event
  // loop ends.
  virtual void open(const std::string& address, OnceFunction<void(velmor::Status)> done) = 0;
};

// A fixed program of the product's own, with its arguments, to run with an
// administrator's rights: the program is a path, never shell text, and the arguments
// reach it as they are.
struct PrivilegedCommand {
  std::filesystem::path program;  // absolute
  std::vector<std::string> arguments;
};

// Runs a privileged command after the system's own approval dialog: how an update
// reaches a program installed in a folder that the user may not write.
class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  // Main thread only; blocks until done. Fails when the user refuses or cancels, or
  // the program fails (with what it said last on standard error).
  virtual velmor::Status run(const PrivilegedCommand& command) = 0;
};

// Which file a path names, whatever the path: the device and the inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  // Any thread. The running executable's path as the system reports it (no links resolved).
  virtual expected<std::filesystem::path, Error> executable_path() = 0;
  // Any thread. The file the process was started from, even when a path no longer
  // names it (an update has put another file in its place).
  virtual expected<FileIdentity, Error> executable_identity() = 0;
};

}  // namespace velmor::platform
