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
#include "platform/gtk/gtk.alerts.h"
#include "platform/gtk/gtk.dev_network.h"
#include "platform/gtk/gtk.instance.h"
#include "platform/gtk/gtk.menu.h"
#include "platform/gtk/gtk.restart.h"
#include "platform/gtk/gtk.signals.h"
#include "platform/gtk/gtk.services.h"
#include "platform/gtk/gtk.util.h"
#include "platform/gtk/gtk.window.h"
#include "platform/gtk/wkg.session.h"
#include "platform/gtk/wkg.webview.h"
#include "platform/thread_check.h"

namespace velmor::gtk {

namespace {

std::string default_page_bridge_directory() {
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
        login_items_(std::filesystem::path(g_get_user_config_dir()) / "autostart" / (options_.application_id + ".desktop"),
                     options_.application_id, running_executable().value_or(std::filesystem::path())),
        browser_(options_.browser_launcher),
        folders_(platform::xdg_folders(platform::process_environment(), options_.application_id)),
        web_view_folders_(platform::xdg_web_view_folders(platform::process_environment(), options_.application_id)) {}

  ~GtkBackend() override {
    // The loop is over, or never ran: drop what is still queued, refuse what comes.
    mark_main_loop_ended(true);
    register_local_scheme(nullptr);
    menu_.reset();
    menu_actions_.reset();
    if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
  }

  bool post(OnceFunction<void()> task) override { return post_to_main(std::move(task)); }
  bool is_main_thread() const override { return on_main_thread(); }

  platform::OsServices services() override {
    return platform::OsServices{login_items_, save_panel_, browser_, privileged_mover_, process_, alerts_};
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

    open_network_session(web_view_folders_);
    alerts_.attach(G_APPLICATION(app_.get()));
    if (auto s = route_web_requests(options_); !s) return s;
    const std::string bridge_dir =
        options_.page_bridge_directory.empty() ? default_page_bridge_directory() : options_.page_bridge_directory;
    if (!load_page_bridge(bridge_dir)) {
      diag("the page bridge is missing from " + bridge_dir + ": pages cannot call the program");
    }
    menu_actions_ = std::make_unique<MenuActions>(app_.get(), host, app_name, [this] {
      host_->run_event(platform::RunEvent{platform::RunEvent::Kind::exit_requested});
    });
    if (auto s = set_menu(platform::MenuBar::standard(app_name)); !s) return s;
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
    auto window = Window::create(app_.get(), *host_, definition, scripts);
    if (!window) return unexpected(std::move(window).error());
    return std::unique_ptr<platform::NativeWindow>(std::move(*window));
  }

  Status set_menu(const platform::MenuBar& bar) override {
    platform::check_main_thread("gtk::Backend::set_menu");
    if (!menu_actions_) return fail("the application has no menu bar in this process");
    // The old bar goes first: it clears the shortcuts of its item actions on the way
    // out, and the new bar may reuse those very names.
    menu_.reset();
    auto installed = InstalledMenu::install(*menu_actions_, bar);
    if (!installed) return unexpected(std::move(installed).error());
    menu_ = std::move(*installed);
    return {};
  }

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
    host_->loop_ready();
    return true;
  }

  static void on_shutdown(GApplication*, gpointer) { mark_main_loop_ended(true); }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->first_delivery()) return;
    bool visible = false;
    for (GList* l = gtk_application_get_windows(self->app_.get()); l; l = l->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(l->data))) visible = true;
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
  std::unique_ptr<MenuActions> menu_actions_;
  std::shared_ptr<InstalledMenu> menu_;
  bool ready_ = false;
  bool held_ = false;
  bool exit_called_ = false;
  int exit_status_ = 0;
  bool restart_ = false;

  LoginItems login_items_;
  SavePanel save_panel_;
  BrowserLauncher browser_;
  PrivilegedMover privileged_mover_;
  ProcessInfo process_;
  Alerts alerts_{options_.push_service};
  // Read from the environment once, when the backend is made: start-up's purge and the
  // web views' session must agree on them.
  std::optional<platform::Folders> folders_;
  std::optional<platform::WebViewFolders> web_view_folders_;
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

// --- desktop entry -----------------------------------------------------------------------

expected<std::filesystem::path, Error> install_desktop_entry(const DesktopEntry& entry) {
  if (!g_application_id_is_valid(entry.application_id.c_str())) {
    return fail("invalid application id " + entry.application_id);
  }
  std::filesystem::path exe = entry.executable;
  if (exe.empty()) {
    auto running = running_executable();
    if (!running) return unexpected(std::move(running).error());
    exe = *running;
  }
  const std::filesystem::path dir =
      (entry.data_dir.empty() ? std::filesystem::path(g_get_user_data_dir()) : entry.data_dir) / "applications";
  const std::string file_name = entry.application_id + ".desktop";
  std::string mime;
  for (const auto& scheme : entry.schemes) mime += "x-scheme-handler/" + lower(scheme) + ";";
  std::vector<std::pair<std::string, std::string>> keys{
      {"Type", "Application"},
      {"Name", entry.name.empty() ? entry.application_id : entry.name},
      {"Exec", desktop_exec_quote(exe.string()) + " %u"},
      {"Terminal", "false"},
      {"StartupNotify", "true"},
      {"StartupWMClass", entry.application_id},
  };
  if (!mime.empty()) keys.emplace_back("MimeType", mime);
  const auto path = dir / file_name;
  if (auto s = write_desktop_entry(path, keys); !s) return unexpected(std::move(s).error());

  if (!entry.update_desktop_database) return path;
  // Best effort: desktops without these tools read the entry on their own.
  const auto run_tool = [](std::vector<std::string> command) {
    GCharPtr program(g_find_program_in_path(command[0].c_str()));
    if (!program) return;
    command[0] = program.str();
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    int wait_status = 0;
    g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                 nullptr, nullptr, nullptr, nullptr, &wait_status, nullptr);
  };
  run_tool({"update-desktop-database", dir.string()});
  for (const auto& scheme : entry.schemes) run_tool({"xdg-mime", "default", file_name, "x-scheme-handler/" + lower(scheme)});
  return path;
}

}  // namespace velmor::gtk
