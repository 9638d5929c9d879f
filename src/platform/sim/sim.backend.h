// The in-memory backend: deterministic, single-threaded unless a test adds threads.
// Tests inject what a desktop would deliver (page calls, window and run events, page
// loads, menu clicks, deep links, web-view decisions) and run the main thread's queue
// step by step; the backend records what the program did so tests can assert on it.
#pragma once

#include <algorithm>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/main_thread_queue.h"
#include "platform/backend.h"
#include "platform/sim/sim.services.h"

namespace velmor::sim {

using platform::PageLoad;
using platform::Reply;

// The outcome of one injected page call: every reply the program sent (exactly one is
// expected). Replies may arrive from worker threads.
class CallResult {
 public:
  bool answered() const;
  size_t reply_count() const;
  Reply reply() const;  // the first reply; an unanswered call gives failure "<no reply>"
  bool ok() const { return reply().ok; }
  Json value() const { return reply().value; }
  std::string error() const { return reply().message(); }
  void add(Reply reply);

 private:
  mutable std::mutex mu_;
  std::vector<Reply> replies_;
};

class Backend;

class SimWindow final : public platform::NativeWindow {
 public:
  SimWindow(Backend& backend, platform::WindowDefinition definition, std::vector<platform::InitScript> scripts);
  // The program closed the window: the backend forgets it.
  ~SimWindow() override;

  Status show() override;
  Status hide() override;
  Status focus() override;
  bool is_visible() const override { return visible; }
  Status start_drag() override;
  expected<bool, Error> is_maximized() override;
  Status set_maximized(bool maximized) override;
  expected<bool, Error> is_resizable() override;
  expected<std::string, Error> page_address() override;
  Status navigate(const std::string& address) override;
  Status eval(const std::string& script) override;
  Status end_web_process() override;

  // State and records, public for tests to read and set.
  platform::WindowDefinition definition;
  std::vector<platform::InitScript> scripts;
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  // A window manager that applies (un)maximise requests only when the test says so
  // (Backend::apply_maximized); until then the last one waits here.
  bool defers_maximize = false;
  std::optional<bool> requested_maximized;
  bool resizable = true;
  std::optional<std::string> address;  // nullopt: the page address cannot be read
  // The address of the document a load committed last; nullopt before the first.
  std::optional<std::string> committed_address;
  int drags = 0;
  int ended_web_processes = 0;
  std::vector<std::string> evaluated;
  std::vector<std::string> navigations;
  std::vector<std::string> operations;  // "show", "hide", "focus", ... in order
  // The application events handed to the page, in order: those of `evaluated` that are
  // exactly page_api::event_dispatch_script(event, payload), read back.
  std::vector<std::pair<std::string, Json>> delivered_events() const;
  // Failure injection: operation name ("show", "focus", "drag", "is_maximized",
  // "set_maximized", "is_resizable", "eval", "navigate", ...) -> error text.
  std::map<std::string, std::string> failures;

 private:
  Status op(const char* name);
  Backend& backend_;
};

class Backend final : public platform::Backend {
 public:
  // Adopts the calling thread as the main thread.
  static std::unique_ptr<Backend> create();
  // Tasks still queued are destroyed unrun.
  ~Backend() override;

  // platform::Backend
  // Queues the task until the test steps the queue; false (task destroyed unrun) after exit().
  // Any thread.
  bool post(OnceFunction<void()> task) override;
  // The process's main thread (base/main_thread.h).
  bool is_main_thread() const override;
  platform::OsServices services() override;
  bool offers(platform::PredefinedAction action) const override {
    return std::find(lacking_items.begin(), lacking_items.end(), action) == lacking_items.end();
  }
  bool fills_empty_submenus() const override { return fills_empty_menus; }
  bool hands_over() const override { return another_instance_runs; }
  std::optional<platform::Folders> folders() const override { return user_folders; }
  Status init(platform::BackendHost& host, const std::string& app_name,
              const std::vector<std::string>& schemes) override;
  expected<std::unique_ptr<platform::NativeWindow>, Error> create_window(
      const platform::WindowDefinition& definition, const std::vector<platform::InitScript>& scripts) override;
  Status set_menu(const platform::MenuBar& bar) override;
  expected<std::vector<std::string>, Error> launch_addresses() override;
  // Fires the ready event, runs the queue until idle and returns: the test drives the
  // loop from there. Returns the exit status if the program exited meanwhile, else 0.
  int run() override;
  // Ends the loop: the tasks still queued are destroyed unrun, later posts are refused,
  // and permission requests still unanswered are dropped.
  void exit(int status) override;
  void restart() override;

  // --- the main thread's queue ---
  bool step();            // runs one queued task; false when none was queued
  size_t run_until_idle();  // runs tasks (also those queued meanwhile) until none is left
  // Runs tasks, and waits for more, until `result` has a reply (from any thread).
  Reply run_until_answered(const CallResult& result);
  size_t queued() const;
  // Any thread. Blocks until at least `count` tasks are queued (held ones do not count).
  void wait_for_queued(size_t count) const;
  // Any thread. The next task posted, from whatever thread, is held back instead of
  // queued (post() still accepts it) until release_held() queues it behind what was
  // queued meanwhile: a hand-over that reaches the main thread late.
  void hold_next_post();
  void release_held();
  void wait_for_held() const;  // blocks until the held task has been posted

  // --- what a desktop would deliver (main thread) ---
  std::shared_ptr<CallResult> call(const std::string& label, std::optional<std::string> page_address,
                                   const std::string& command, Json args = Json::object());
  // The same with the arguments as the page's JSON text, as a web view hands them over.
  std::shared_ptr<CallResult> call_text(const std::string& label, std::optional<std::string> page_address,
                                        const std::string& command, std::string args_json);
  // The user closes the window; true when the program kept it (closing is the program's
  // to do: the window then no longer exists here).
  bool request_close(const std::string& label);
  void set_focus(const std::string& label, bool focused);
  // The window manager maximises or restores the window: what the program asked for
  // last (nullopt), or what the person chose; reported as maximized_changed.
  void apply_maximized(const std::string& label, std::optional<bool> by_person = std::nullopt);
  void reopen(bool has_visible_windows = false);
  // The user quits; the program ends the loop with `status` unless it keeps running.
  void exit_requested(int status = 0);
  void page_load(const std::string& label, PageLoad::Stage stage, const std::string& address);
  // The committed stage of the load that the window's address names (set when it started).
  void commit_document(const std::string& label);
  // The window's web view reports a fault; the program's answer (for a failed load:
  // whether it shows its own page instead of the engine's).
  bool page_fault(const std::string& label, const platform::PageFault& fault);
  void network_changed(bool available);
  void click_menu(const std::string& id);
  void open_deep_links(std::vector<std::string> addresses);
  // A top-level navigation, from the document the window has committed.
  platform::NavigationDecision navigation(const std::string& label, const std::string& address,
                                          platform::UserGesture gesture = std::nullopt);
  bool new_window(const std::string& label, const std::string& address, platform::UserGesture gesture);
  bool download(const std::string& label, platform::DownloadEvent& event);
  platform::LocalResponse fetch_local(const std::string& path) const;

  // --- records and settings ---
  SimWindow* window(const std::string& label);
  std::vector<std::string> created_windows() const;
  std::vector<std::string> closed_windows() const { return closed_; }
  const platform::MenuBar* menu() const { return menu_ ? &*menu_ : nullptr; }
  int menu_installs() const { return menu_installs_; }
  std::optional<int> exit_status() const { return exit_status_; }
  bool restarted() const { return restarted_; }
  bool initialised() const { return host_ != nullptr; }
  const std::string& app_name() const { return app_name_; }
  const std::vector<std::string>& schemes() const { return schemes_; }
  void set_launch_addresses(expected<std::vector<std::string>, Error> addresses);
  void fail_window_creation(std::optional<std::string> text) { window_failure_ = std::move(text); }
  void fail_menu(std::optional<std::string> text) { menu_failure_ = std::move(text); }
  void fail_init(std::optional<std::string> text) { init_failure_ = std::move(text); }

  LoginItems login_items;
  SavePanel save_panel;
  BrowserLauncher browser;
  PrivilegedRunner privileged_runner;
  ProcessInfo process;
  Alerts alerts;
  // The user's folders; unknown by default, as if HOME were unset, so that no test
  // touches the real home folder by accident.
  std::optional<platform::Folders> user_folders;
  // The desktop's menu: the standard items it lacks, and whether it fills an empty
  // submenu itself. By default it has everything, as macOS has.
  std::vector<platform::PredefinedAction> lacking_items;
  bool fills_empty_menus = true;
  // Whether this launch only hands over to an instance that runs already.
  bool another_instance_runs = false;

 private:
  Backend();
  class Binding;
  friend class SimWindow;
  void window_destroyed(const SimWindow& window);

  rt::MainThreadQueue queue_;
  void wake_waiters();
  mutable std::mutex post_mu_;  // what follows; the queue has its own lock
  mutable std::condition_variable posted_;  // a task was posted or a call answered
  enum class Hold { none, next, holding } hold_ = Hold::none;
  OnceFunction<void()> held_;

  platform::BackendHost* host_ = nullptr;
  std::string app_name_;
  std::vector<std::string> schemes_;
  std::map<std::string, SimWindow*> windows_;  // owned by the application's windows
  std::vector<std::string> created_;
  std::vector<std::string> closed_;
  std::optional<platform::MenuBar> menu_;
  std::shared_ptr<Binding> binding_;
  int menu_installs_ = 0;
  std::optional<int> exit_status_;
  bool restarted_ = false;
  expected<std::vector<std::string>, Error> launch_addresses_ = std::vector<std::string>{};
  std::optional<std::string> window_failure_, menu_failure_, init_failure_;
};

}  // namespace velmor::sim
