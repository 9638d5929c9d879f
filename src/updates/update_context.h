// What the update check and the install use, made once by start-up: the settings read
// when the application was built, this program's version and process, the windows and
// their main thread, the runtime the work runs on, the system's privileged mover and the
// restart. The HTTP client is made on first use; the installs' place comes from the
// process's environment. Tests and the development build replace them (UpdateSeams).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "platform/app_views.h"
#include "platform/os_services.h"
#include "updates/bundle_install.h"
#include "updates/http.h"
#include "updates/settings.h"
#include "updates/start_watch.h"
#include "updates/updater.h"

namespace velmor::updates {

using WatchStarter = std::function<expected<void, UpdaterError>(const StartWatch&)>;

// Where installs unpack for an administrator's move (a bundle in a folder we cannot
// write; otherwise they unpack beside the bundle), how they move folders, and how the
// watch of the new version's start is started.
struct UpdateInstallPlace {
  std::filesystem::path temporary_folder;
  BundleMoves* moves = nullptr;   // null: the system's
  WatchStarter start_watch = {};  // empty: start_watch (start_watch.h)
  // Whether the update helper may run as root; empty: the platform's rule
  // (administrator_install.h).
  std::function<expected<void, UpdaterError>(const std::filesystem::path&)> check_helper = {};
};

// What tests and the development build put in place of the real network and files.
// The shipped program leaves every one empty: none of them is a setting, and none is
// read from anywhere a user or a server could reach. Start-up passes them on from
// StartupOptions unchanged.
struct UpdateSeams {
  // Tests (the update and start-up tests' scripted servers): the client every request
  // goes through instead of libcurl's.
  std::unique_ptr<HttpClient> http = nullptr;
  // Tests (the install tests): where installs unpack, how they move folders and start
  // the watch, instead of the process's environment and the system's.
  std::optional<UpdateInstallPlace> install_place = std::nullopt;
  // The development build (main.cpp, when the harness names the loopback dev server):
  // every request through the dev server's proxy, trusting its certificate authority.
  // TLS is checked all the same (curl_client.h).
  std::optional<std::string> dev_proxy = std::nullopt;
  std::optional<std::string> dev_ca_file = std::nullopt;
};

class UpdateContext {
 public:
  struct Inputs {
    Settings settings;
    std::string version;  // this build's, a semantic version
    platform::ProcessInfo& process;
    platform::Windows& windows;
    rt::Runtime& runtime;
    platform::PrivilegedRunner& privileged_runner;
    std::function<void()> restart;  // main thread: ends the loop and starts the installed program
    UpdateSeams seams = {};
  };

  explicit UpdateContext(Inputs inputs);
  UpdateContext(const UpdateContext&) = delete;
  UpdateContext& operator=(const UpdateContext&) = delete;

  const Settings& settings() const { return inputs_.settings; }
  RunningProgram program() const { return {inputs_.version, inputs_.process}; }
  platform::Windows& windows() const { return inputs_.windows; }
  rt::Runtime& runtime() const { return inputs_.runtime; }
  platform::PrivilegedRunner& privileged_runner() const { return inputs_.privileged_runner; }
  // Main thread.
  void restart() const { inputs_.restart(); }
  const UpdateInstallPlace& install_place() const { return install_place_; }

  // Any thread. The client for update requests, made on first use (libcurl).
  expected<HttpClient*, Error> http_client();

  // Whether an install runs: at most one does, as two could interleave their moves of
  // the same bundle.
  std::atomic<bool> install_running{false};
  // Whether this process has noted that it started (update_install.h).
  std::atomic<bool> started_noted{false};

 private:
  Inputs inputs_;
  UpdateInstallPlace install_place_;
  std::mutex http_mutex_;
};

}  // namespace velmor::updates
