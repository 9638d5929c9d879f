// The per-backend native part of the window shell (GTK here, AppKit later, and the
// in-memory one that tests drive). It owns the event loop and the toolkit objects and
// reports everything that happens to the portable application through BackendHost.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/main_thread.h"
#include "platform/app_context.h"
#include "platform/folders.h"
#include "platform/menu.h"
#include "platform/page_call.h"
#include "platform/window.h"

namespace velmor::platform {

class LoginItemService;
class SavePanel;
class BrowserLauncher;
class PrivilegedRunner;
class ProcessInfo;
class AlertService;

// The OS services a backend supplies; they live as long as the backend.
struct OsServices {
  LoginItemService& login_items;
  SavePanel& save_panel;
  BrowserLauncher& browser;
  PrivilegedRunner& privileged_runner;
  ProcessInfo& process;
  AlertService& alerts;
};

struct RunEvent {
  enum class Kind { ready, reopen, exit_requested, exit };
  explicit RunEvent(Kind k, bool visible_windows = false) : kind(k), has_visible_windows(visible_windows) {}
  Kind kind;
  bool has_visible_windows = false;  // reopen
  int exit_status = 0;               // exit_requested: the status the loop ends with

  // exit_requested: keep running.
  void prevent_exit() { exit_prevented_ = true; }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  bool exit_prevented_ = false;
};

// What a backend calls. Main thread only unless said otherwise.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual void loop_ready() = 0;  // once, when the event loop runs
  // An exit request ends the loop here, through Backend::exit, unless the program keeps
  // it running: the backend reports the request and does nothing more.
  virtual void run_event(const RunEvent& event) = 0;
  // A close request closes the window here (the program's Window goes, and its native
  // part with it) unless the program keeps it: the backend reports the request and
  // leaves the window alone.
  virtual void window_event(std::string_view label, WindowEvent& event) = 0;
  // Each stage of a main-frame load, committed included.
  virtual void page_load(std::string_view label, const PageLoad& load) = 0;
  // The window's web view reports a fault. For a failed load, true means the program
  // shows a page of its own and the engine's error page must not replace it.
  virtual bool page_fault(std::string_view label, const PageFault& fault) = 0;
  // The system says whether a network is available now (on a change only).
  virtual void network_changed(bool available) = 0;
  virtual void menu_clicked(std::string_view id) = 0;
  // A page's call of a native operation. `page_address` is the calling document's real
  // address as the web view reports it (nullopt if unreadable); only top-level
  // documents may call: a backend drops calls from embedded frames before this point.
  // The arguments come as the page's JSON text, parsed only after the permission check.
  virtual void page_call(std::string_view label, std::optional<std::string> page_address, std::string command,
                         std::string args_json, Responder responder) = 0;
  virtual void deep_links_opened(std::vector<std::string> addresses) = 0;
  // Any thread (web views may ask from their network threads).
  virtual LocalResponse serve_local(std::string_view path) const = 0;
  // The window's handlers (navigation, new window, download), or null if none.
  virtual const WindowHandlers* handlers(std::string_view label) = 0;
  // Whether the window's download may go on (to `event.destination`, which the program
  // may have replaced). A window without a download handler refuses every download.
  virtual bool decide_download(std::string_view label, DownloadEvent& event) = 0;
};

class Backend : public MainThreadExecutor {
 public:
  // Scheme and host of the local origin under which every backend serves the assets.
  static constexpr std::string_view local_scheme = "app";
  static constexpr std::string_view local_host = "localhost";
  // The address of `path` (leading slashes or not) under the local origin.
  static std::string local_address(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return std::string(local_scheme) + "://" + std::string(local_host) + "/" + std::string(path);
  }

  virtual OsServices services() = 0;

  // Any thread. The user's folders on this desktop, as the backend's web views use
  // them; nullopt when they cannot be known (HOME unset).
  virtual std::optional<Folders> folders() const = 0;

  // Main thread. Creates the native application object (the default menu bar, the
  // single-instance and deep-link plumbing). `host` outlives the backend's use of it.
  virtual Status init(BackendHost& host, const std::string& app_name, const std::vector<std::string>& schemes) = 0;

  // Main thread. A window and its web view, showing `content_path` of the local origin.
  virtual expected<std::unique_ptr<NativeWindow>, Error> create_window(const WindowDefinition& definition,
                                                                       const std::vector<InitScript>& scripts) = 0;

  // Whether this desktop has the standard menu item `action`: some belong to one
  // desktop only (macOS's Services, Hide and Hide Others have no counterpart on Linux).
  virtual bool offers(PredefinedAction action) const {
    (void)action;
    return true;
  }

  // Whether a submenu with no items of the program's still shows something: macOS
  // fills an empty Help menu with its menu search; elsewhere it would open on nothing.
  virtual bool fills_empty_submenus() const { return true; }

  // Main thread. Renders `bar` as the application's menu and binds it for later changes.
  virtual Status set_menu(const MenuBar& bar) = 0;

  // Main thread, after init(). Whether this launch only hands its addresses over to an
  // instance that already runs, and then ends, instead of running the program itself.
  virtual bool hands_over() const { return false; }

  // Main thread. The addresses the process was started with (custom-scheme links).
  virtual expected<std::vector<std::string>, Error> launch_addresses() = 0;

  // Main thread. Runs the event loop until the application exits; returns the status.
  virtual int run() = 0;
  // Main thread. Ends the loop with `status`.
  virtual void exit(int status) = 0;
  // Main thread. Ends the loop; afterwards the process starts the installed program again.
  virtual void restart() = 0;
};

}  // namespace velmor::platform
