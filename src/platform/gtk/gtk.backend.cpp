#include "platform/gtk/gtk.backend.h"

#include <gtk/gtk.h>
#include <unistd.h>


#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/diagnostics.h"
#include "base/error.h"
#include "base/main_thread_queue.h"
#include "platform/gtk/gtk.alerts.h"
#include "platform/gtk/gtk.color_scheme.h"
#include "platform/gtk/gtk.dev_network.h"
#include "platform/gtk/gtk.instance.h"
#include "platform/gtk/gtk.menu.h"
#include "platform/gtk/gtk.product_icon.h"
#include "platform/gtk/gtk.restart.h"
#include "platform/gtk/gtk.signals.h"
#include "platform/gtk/gtk.startup_timeline.h"
#include "platform/gtk/gtk.services.h"
#include "platform/gtk/gtk.util.h"
#include "platform/gtk/gtk.window.h"
#include "platform/gtk/gtk.window_list.h"
#include "platform/gtk/wkg.local_scheme.h"
#include "platform/gtk/wkg.page_calls.h"
#include "platform/gtk/wkg.session.h"
#include "platform/thread_check.h"

namespace velmor::gtk {

namespace {

std::string default_web_extension_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "lib/velmor";
  return (exe.parent_path().parent_path() / "lib" / "velmor").string();
}

class GtkBackend final : public Backend {
 public:
  GtkBackend(std::vector<std::string> args, Options options)
      : args_(std::move(args)),
        options_(std::move(options)),
        folders_(platform::xdg_folders(platform::process_environment(), options_.application_id)),
        web_view_folders_(platform::xdg_web_view_folders(platform::process_environment(), options_.application_id)),
        // Without a home folder there is no autostart folder: registering then fails.
        login_items_(folders_ && folders_->desktop
                         ? folders_->desktop->autostart / (options_.application_id + ".desktop")
                         : std::filesystem::path(),
                     options_.application_id, running_executable().value_or(std::filesystem::path()),
                     // The installed icons are named by the application id.
                     options_.application_id),
        save_panel_(options_.save_panel_answer),
        browser_(options_.browser_launcher) {}

  ~GtkBackend() override {
    // The loop is over, or never ran: drop what is still queued, refuse what comes.
    mark_main_loop_ended(true);
    register_local_scheme(nullptr);
    menu_.reset();
    menu_actions_.reset();
    color_scheme_.reset();
    if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
  }

  bool post(OnceFunction<void()> task) override { return post_to_main(std::move(task)); }
  bool is_main_thread() const override { return on_main_thread(); }

  platform::OsServices services() override {
    return platform::OsServices{login_items_, save_panel_, browser_, privileged_runner_, process_, alerts_};
  }

  std::optional<platform::Folders> folders() const override { return folders_; }

  Status init(platform::BackendHost& host, const std::string& app_name,
              const std::vector<std::string>& schemes) override {
    platform::check_main_thread("gtk::Backend::init");
    if (host_) return fail("the application was already initialised");
    if (!g_application_id_is_valid(options_.application_id.c_str())) {
      return fail("invalid application id " + options_.application_id);
    }
    host_ = &host;
    app_name_ = app_name;
    login_items_.set_name(app_name);
    schemes_ = schemes;
    launch_addresses_ = launch_addresses_in(args_, schemes_);

    g_set_application_name(app_name.c_str());
    if (!g_get_prgname()) g_set_prgname(options_.application_id.c_str());
    app_ = GObjectPtr<GtkApplication>(gtk_application_new(options_.application_id.c_str(), G_APPLICATION_HANDLES_OPEN));
    connect(app_.get(), "activate", &GtkBackend::on_activate, this);
    connect(app_.get(), "open", &GtkBackend::on_open, this);
    // Emitted once the loop has ended, before GTK's own shutdown work: the earliest
    // point at which the queue's tasks will never run.
    connect(app_.get(), "shutdown", &GtkBackend::on_shutdown, this);

    // Registration decides whether this process is the instance (then GTK starts here)
    // or a later launch that hands its arguments to the running one from run().
    GErrorPtr error;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out())) {
      return unexpected(error.to_error("the application could not be registered"));
    }
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) return {};
    mark_startup_point("registered");

    open_network_session(web_view_folders_);
    alerts_.attach(G_APPLICATION(app_.get()), folders_ ? folders_->data_folder : std::filesystem::path());
    VELMOR_TRY_STATUS(route_web_requests(options_));
    const std::string extension_dir =
        options_.web_extension_directory.empty() ? default_web_extension_directory() : options_.web_extension_directory;
    if (!load_web_extension(extension_dir)) {
      diag("the web extension of the page API is missing from " + extension_dir + ": pages cannot call the program");
    }
    // Registration started GTK: its settings exist now, before any window.
    color_scheme_ = std::make_unique<ColorSchemeFollower>(g_application_get_dbus_connection(G_APPLICATION(app_.get())));
    icon_ = ProductIcon(options_.icon_rgba, options_.icon_side);
    connect(app_.get(), "window-added", &GtkBackend::on_window_added, this);
    AboutDetails about{app_name, options_.version, options_.licence, icon_.largest()};
    menu_actions_ = std::make_unique<MenuActions>(app_.get(), host, std::move(about), [this] {
      host_->run_event(platform::RunEvent{platform::RunEvent::Kind::exit_requested});
    });
    VELMOR_TRY_STATUS(set_menu(platform::MenuBar::standard(app_name)));
    mark_startup_point("backend ready");
    return {};
  }

  expected<std::unique_ptr<platform::NativeWindow>, Error> create_window(
      const platform::WindowDefinition& definition, const std::vector<platform::InitScript>& scripts) override {
    platform::check_main_thread("gtk::Backend::create_window");
    if (!host_) return fail("the application is not initialised");
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
      return fail("the application is running in another process");
    }
    register_local_scheme(host_);
    VELMOR_TRY(auto window, Window::create(app_.get(), *host_, definition, scripts));
    if (options_.web_inspector) {
      auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window->gtk_window()), web_view_key));
      if (view) webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    }
    return std::unique_ptr<platform::NativeWindow>(std::move(window));
  }

  bool offers(platform::PredefinedAction action) const override { return offers_predefined(action); }
  bool fills_empty_submenus() const override { return false; }

  Status set_menu(const platform::MenuBar& bar) override {
    platform::check_main_thread("gtk::Backend::set_menu");
    if (!menu_actions_) return fail("the application has no menu bar in this process");
    // The old bar goes first: it clears the shortcuts of its item actions on the way
    // out, and the new bar may reuse those very names.
    menu_.reset();
    VELMOR_TRY(menu_, InstalledMenu::install(*menu_actions_, bar));
    return {};
  }

  bool hands_over() const override { return app_ && g_application_get_is_remote(G_APPLICATION(app_.get())); }

  expected<std::vector<std::string>, Error> launch_addresses() override {
    platform::check_main_thread("gtk::Backend::launch_addresses");
    if (!host_) return fail("the application is not initialised");
    return launch_addresses_;
  }

  // When it returns the loop is over and the main thread's queue is closed: tasks still
  // queued were destroyed unrun (so workers waiting on them are released) and later
  // posts are refused. The program joins its workers only after that.
  int run() override {
    platform::check_main_thread("gtk::Backend::run");
    if (!host_) {
      mark_main_loop_ended(true);
      return 1;
    }
    std::vector<std::string> forwarded = instance_arguments(args_, launch_addresses_);
    std::vector<char*> argv;
    for (auto& a : forwarded) argv.push_back(a.data());
    argv.push_back(nullptr);

    int status = 0;
    {
      // The session's (or a terminal's) request to end is the desktop asking to quit;
      // before the loop is ready there is no program yet to ask.
      const QuitSignals signals([this] {
        if (ready_) host_->run_event(platform::RunEvent{platform::RunEvent::Kind::exit_requested});
        else exit(0);
      });
      mark_main_loop_ended(false);
      status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(forwarded.size()), argv.data());
      mark_main_loop_ended(true);
    }
    if (held_) {
      g_application_release(G_APPLICATION(app_.get()));
      held_ = false;
    }
    if (restart_) {
      release_instance_name(G_APPLICATION(app_.get()), options_.application_id);
      request_restart_after_exit();
    }
    if (ready_) host_->run_event(platform::RunEvent{platform::RunEvent::Kind::exit});
    return exit_called_ ? exit_status_ : status;
  }

  void exit(int status) override {
    platform::check_main_thread("gtk::Backend::exit");
    if (!exit_called_) {
      exit_called_ = true;
      exit_status_ = status;
    }
    if (app_) g_application_quit(G_APPLICATION(app_.get()));
  }

  void restart() override {
    platform::check_main_thread("gtk::Backend::restart");
    restart_ = true;
    exit(0);
  }

  bool restart_requested() const override { return restart_; }

 private:
  // The first activation or open is this launch's own; later ones come from other
  // launches through the session bus.
  bool first_delivery() {
    if (ready_) return false;
    ready_ = true;
    // The program decides when to end: closing windows hides them.
    g_application_hold(G_APPLICATION(app_.get()));
    held_ = true;
    mark_startup_point("loop running");
    host_->loop_ready();
    mark_startup_point("set up");
    return true;
  }

  static void on_shutdown(GApplication*, gpointer) { mark_main_loop_ended(true); }

  static void on_window_added(GtkApplication*, GtkWindow* window, gpointer data) {
    static_cast<GtkBackend*>(data)->icon_.apply_to(window);
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->first_delivery()) return;
    bool visible = false;
    for (GList* l = gtk_application_get_windows(self->app_.get()); l; l = l->next) {
      if (shown_on_screen(GTK_WINDOW(l->data))) visible = true;
    }
    self->host_->run_event(platform::RunEvent{platform::RunEvent::Kind::reopen, visible});
  }

  static void on_open(GApplication*, GFile** files, gint n_files, gchar*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    // This launch's own addresses are the launch addresses, read by the program once
    // it is set up.
    if (self->first_delivery()) return;
    std::vector<std::string> addresses;
    for (gint i = 0; i < n_files; ++i) {
      GCharPtr uri(g_file_get_uri(files[i]));
      if (uri && has_scheme(uri.str(), self->schemes_)) addresses.push_back(uri.str());
    }
    if (addresses.empty()) {
      on_activate(nullptr, data);
      return;
    }
    self->host_->deep_links_opened(std::move(addresses));
  }

  std::vector<std::string> args_;
  Options options_;
  GObjectPtr<GtkApplication> app_;
  platform::BackendHost* host_ = nullptr;
  std::string app_name_;
  std::vector<std::string> schemes_;
  std::vector<std::string> launch_addresses_;
  std::unique_ptr<ColorSchemeFollower> color_scheme_;
  ProductIcon icon_;
  std::unique_ptr<MenuActions> menu_actions_;
  std::shared_ptr<InstalledMenu> menu_;
  bool ready_ = false;
  bool held_ = false;
  bool exit_called_ = false;
  int exit_status_ = 0;
  bool restart_ = false;

  // Read from the environment once, when the backend is made: start-up's purge, the
  // login item and the web views' session must agree on them.
  std::optional<platform::Folders> folders_;
  std::optional<platform::WebViewFolders> web_view_folders_;
  LoginItems login_items_;
  SavePanel save_panel_;
  BrowserLauncher browser_;
  PrivilegedRunner privileged_runner_;
  ProcessInfo process_;
  Alerts alerts_{options_.push_service};
};

}  // namespace

expected<std::unique_ptr<Backend>, Error> Backend::create(int argc, char** argv, Options options) {
  platform::adopt_main_thread();
  mark_main_loop_ended(false);
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
  remember_restart_path();
  return std::unique_ptr<Backend>(new GtkBackend(std::move(args), std::move(options)));
}

Status Backend::exec_restart_if_requested() const { return gtk::exec_restart_if_requested(); }

}  // namespace velmor::gtk
