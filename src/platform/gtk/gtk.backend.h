// The GTK 4 + WebKitGTK backend: a GtkApplication owns the main thread through the GLib
// main loop; windows are GtkApplicationWindows around a WebKitWebView. This header keeps
// toolkit types out so the program's entry point can include it without GTK flags.
#pragma once

#include <filesystem>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/backend.h"

namespace velmor::gtk {

inline constexpr std::string_view default_application_id = "ai.velmor.app";

struct Options {
  // The D-Bus name of the single instance and the desktop entry's name.
  std::string application_id = std::string(default_application_id);

  // Development builds only: every web request goes through this HTTP proxy, and the
  // certificates in `trusted_certificates_file` are accepted for `trusted_hosts` (and
  // only for them). Empty: the desktop's network settings and trust, untouched.
  std::string proxy_uri;
  std::string trusted_certificates_file;
  std::vector<std::string> trusted_hosts;

  // The program that opens addresses in the user's default browser, started with the
  // address as its only argument. An absolute path: PATH does not choose it.
  std::string browser_launcher = "/usr/bin/xdg-open";

  // Development builds only: the path every save panel answers with at once, without
  // showing itself (what a person would have chosen). Empty: the desktop's panel.
  std::string save_panel_answer;
  // Development builds only: the web inspector (right click, Inspect Element) in
  // every web view.
  bool web_inspector = false;

  // Development builds only: "host:port" of the loopback push simulator, which then
  // stands in for the push service. Empty: there is none, as on every Linux desktop.
  std::string push_service;

  // The product's icon for its windows and About: `icon_side` x `icon_side` pixels of
  // straight-alpha RGBA, which must outlive the backend (the program's embedded
  // picture). Empty: the desktop's generic icon.
  std::span<const uint8_t> icon_rgba;
  int icon_side = 0;
  // What About tells besides the name and the icon.
  std::string version;
  std::string licence;  // shown as it is, wrapped

  // The folder that holds the web-process extension that carries the page API. Empty: "lib/velmor"
  // beside the folder of the executable, as the build and an installation lay it out.
  std::string web_extension_directory;
};

class Backend : public platform::Backend {
 public:
  // Main thread: adopts the calling thread as the main thread. `argv` is the process's
  // command line; its custom-scheme arguments become the launch addresses. Nothing is
  // shown and no display is needed until run().
  static expected<std::unique_ptr<Backend>, Error> create(int argc, char** argv, Options options = {});

  // After run() returned: whether restart() ended the loop.
  virtual bool restart_requested() const = 0;
  // Same as the free function below, for callers that still hold the backend.
  Status exec_restart_if_requested() const;
};

// Call after the application (and with it the backend) is torn down, as the last thing
// before returning from main. When restart() ended the loop, replaces the process with
// a fresh start of the executable found at the path the process was started from, with
// no arguments (so a launch's deep links are not replayed). Returns normally when no
// restart was asked for, and an error when the new start could not be executed.
Status exec_restart_if_requested();

}  // namespace velmor::gtk
