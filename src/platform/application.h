// The portable window shell: the application built from a builder and a constant
// context, its hooks, the permission gate for page calls, event subscriptions and
// windows. The backend (native part) does the toolkit work.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/main_thread.h"
#include "platform/app_context.h"
#include "platform/app_views.h"
#include "platform/backend.h"
#include "platform/menu.h"
#include "platform/page_call.h"
#include "platform/window.h"

namespace velmor::platform {

// Hooks. All run on the main thread; each is given what it acts on, never the application.
using CommandHook = std::function<bool(PageCall&)>;  // true: handled (and answered)
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using PageLoadHook = std::function<void(Window&, const PageLoad&)>;
using MenuEventHook = std::function<void(std::string_view id)>;
// true: the program has taken the fault over (for a failed load: no engine error page).
using PageFaultHook = std::function<bool(Window&, const PageFault&)>;
using NetworkHook = std::function<void(bool available)>;
using SetupHook = std::function<Status()>;
using RunEventHook = std::function<void(RunEvent&)>;

// The hooks as the builder collects them and the application keeps them.
struct Hooks {
  CommandHook page_call;
  WindowEventHook window_event;
  PageLoadHook page_load;
  MenuEventHook menu_event;
  PageFaultHook page_fault;
  NetworkHook network;
  SetupHook setup;
};

class Application;

class ApplicationBuilder {
 public:
  explicit ApplicationBuilder(std::unique_ptr<Backend> backend);
  ~ApplicationBuilder();
  ApplicationBuilder(ApplicationBuilder&&) noexcept;

  ApplicationBuilder& on_page_call(CommandHook hook);
  ApplicationBuilder& on_window_event(WindowEventHook hook);
  ApplicationBuilder& on_page_load(PageLoadHook hook);
  ApplicationBuilder& on_menu_event(MenuEventHook hook);
  ApplicationBuilder& on_page_fault(PageFaultHook hook);
  ApplicationBuilder& on_network_change(NetworkHook hook);
  ApplicationBuilder& setup(SetupHook hook);

  // Main thread. Creates the application object (native application, default menu).
  // Consumes the builder: its hooks move into the application.
  expected<std::unique_ptr<Application>, Error> build(Context context);

 private:
  friend class Application;
  std::unique_ptr<Backend> backend_;
  Hooks hooks_;
};

class Application final : public Windows, public DesktopMenu, public DeepLinkSource, private BackendHost {
 public:
  ~Application() override;

  const Context& context() const { return context_; }
  OsServices services() { return backend_->services(); }

  // Any thread.
  bool post(OnceFunction<void()> task) override { return backend_->post(std::move(task)); }
  bool is_main_thread() const override { return backend_->is_main_thread(); }

  // Windows
  Window* find_window(std::string_view label) override;
  expected<Window*, Error> create_window(const WindowDefinition& definition, WindowHandlers handlers) override;
  void emit(std::string_view event, const Json& payload) override;

  // DesktopMenu
  bool offers(PredefinedAction action) const override { return backend_->offers(action); }
  bool fills_empty_submenus() const override { return backend_->fills_empty_submenus(); }
  Status set_menu(const MenuBar& bar) override;

  // DeepLinkSource
  expected<std::vector<std::string>, Error> deep_link_launch_addresses() override;
  void on_deep_links(DeepLinkHook hook) override;

  // Main thread. Runs the event loop; returns when the application ends.
  int run(RunEventHook on_run_event);
  void exit(int status);
  void restart();

  Backend& backend() { return *backend_; }

 private:
  friend class ApplicationBuilder;
  Application(ApplicationBuilder&& builder, Context context);

  // BackendHost
  void loop_ready() override;
  void run_event(const RunEvent& event) override;
  void window_event(std::string_view label, WindowEvent& event) override;
  void page_load(std::string_view label, const PageLoad& load) override;
  bool page_fault(std::string_view label, const PageFault& fault) override;
  void network_changed(bool available) override;
  void menu_clicked(std::string_view id) override;
  void page_call(std::string_view label, std::optional<std::string> page_address, std::string command,
                 std::string args_json, Responder responder) override;
  void deep_links_opened(std::vector<std::string> addresses) override;
  LocalResponse serve_local(std::string_view path) const override;
  const WindowHandlers* handlers(std::string_view label) override;
  bool decide_download(std::string_view label, DownloadEvent& event) override;

  void event_subscription(PageCall& call, bool listen);
  // Destroys the window, native part included, and forgets its page's subscriptions.
  void close_window(std::string_view label);

  std::unique_ptr<Backend> backend_;
  Context context_;
  Hooks hooks_;
  RunEventHook run_event_hook_;
  DeepLinkHook deep_link_hook_;
  std::vector<std::unique_ptr<Window>> windows_;
  // label -> event name -> listener ids of the page currently shown
  std::map<std::string, std::map<std::string, std::set<uint64_t>, std::less<>>, std::less<>> listeners_;
  uint64_t next_listener_id_ = 1;
  bool setup_done_ = false;
};

}  // namespace velmor::platform
