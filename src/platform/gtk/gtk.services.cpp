/*
 * Talks to the desktop for the rest of the program. The login entry is a key file that is read or
 * written during the call, with a mutex around the fields. The others wait on something outside:
 * the save dialog runs a nested main loop, the privileged run blocks the main thread, and the
 * browser launch returns at once and reports later from the main context. These three must be
 * called on the main thread.
 */
#include "platform/gtk/gtk.services.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <vector>

#include "install/desktop_entry.h"
#include "platform/gtk/gtk.key_file.h"
#include "platform/gtk/gtk.util.h"
#include "platform/thread_check.h"

namespace velmor::gtk {

// --- the running program -------------------------------------------------------------------

expected<std::filesystem::path, Error> running_executable() {
  GErrorPtr error;
  // The target is read as text at this moment; on Linux it gains a " (deleted)" suffix once the
  // file has been unlinked, so the time of the call matters.
  GCharPtr target(g_file_read_link("/proc/self/exe", error.out()));
  if (!target) return unexpected(error.to_error("the running executable cannot be found"));
  return std::filesystem::path(target.str());
}

// --- LoginItems -------------------------------------------------------------------------

LoginItems::LoginItems(std::filesystem::path entry_path, std::string name, std::filesystem::path executable,
                       std::string icon)
    : path_(std::move(entry_path)), name_(std::move(name)), executable_(std::move(executable)), icon_(std::move(icon)) {}

void LoginItems::set_name(std::string name) {
  std::lock_guard lock(mu_);
  name_ = std::move(name);
}

// Reads the file at each call and caches nothing, so a change made in the desktop's own settings
// is seen. A missing or unparsable entry counts as not registered.
LoginItems::Status LoginItems::status() {
  std::lock_guard lock(mu_);
  GKeyFile* file = g_key_file_new();
  const bool loaded = g_key_file_load_from_file(file, path_.c_str(), G_KEY_FILE_NONE, nullptr);
  bool enabled = loaded;
  if (loaded) {
    GErrorPtr error;
    if (g_key_file_get_boolean(file, "Desktop Entry", "Hidden", error.out())) enabled = false;
    // The test after the next read needs that read's error alone: one left over from an absent
    // Hidden key would make an explicit X-GNOME-Autostart-enabled=false look like a missing key.
    error.out();
    const gboolean gnome = g_key_file_get_boolean(file, "Desktop Entry", "X-GNOME-Autostart-enabled", error.out());
    // Only a value actually read as false disables the entry; an absent key also returns FALSE but
    // sets the error.
    if (!error && !gnome) enabled = false;
  }
  g_key_file_unref(file);
  return enabled ? Status::enabled : Status::not_registered;
}

velmor::Status LoginItems::register_item() {
  std::lock_guard lock(mu_);
  // The session starts the entry from its own folder and PATH: only an absolute path
  // names this program.
  if (!executable_.is_absolute()) return fail("the program's installed path is unknown");
  if (path_.empty()) return fail("the autostart folder is unknown (no home folder)");
  std::vector<std::pair<std::string, std::string>> keys{{"Type", "Application"}, {"Name", name_}};
  if (!icon_.empty()) keys.emplace_back("Icon", icon_);
  keys.insert(keys.end(), {{"Exec", install::desktop_exec_quote(executable_.string())},
                           {"Terminal", "false"},
                           {"X-GNOME-Autostart-enabled", "true"}});
  return install::write_desktop_entry(read_key_file, path_, keys);
}

velmor::Status LoginItems::unregister_item() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  // A file that is not there sets no error, so unregistering twice succeeds.
  std::filesystem::remove(path_, ec);
  if (ec) return fail("cannot remove " + path_.string() + ": " + ec.message());
  return {};
}

// --- SavePanel ----------------------------------------------------------------------------

std::optional<std::string> SavePanel::choose_destination(const std::string& suggested_name) {
  platform::check_main_thread("gtk::SavePanel::choose_destination");
  if (!answer_.empty()) return answer_;
  GtkWindow* parent = nullptr;
  if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app)) {
    parent = gtk_application_get_active_window(GTK_APPLICATION(app));
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());

  struct Wait {
    GMainLoop* loop;
    int response = GTK_RESPONSE_CANCEL;
  } wait{g_main_loop_new(nullptr, FALSE)};
  connect(
      dialog, "response",
      +[](GtkNativeDialog*, int response, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->response = response;
        g_main_loop_quit(w->loop);
      },
      &wait);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // Other sources of the main context go on running in here, such as timers, so the caller's state
  // may have changed when this returns.
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);

  // Stays without a value unless the dialog was accepted, which tells a cancelled dialog from an
  // accepted place with no local path, an empty string.
  std::optional<std::string> result;
  if (wait.response == GTK_RESPONSE_ACCEPT) {
    GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
    result = path.str();  // empty when the location has no local path
  }
  // Done before the dialog is destroyed, so that a late response cannot quit the loop released
  // above.
  g_signal_handlers_disconnect_by_data(dialog, &wait);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  // Destroying a native dialog does not drop the reference its constructor gave us.
  g_object_unref(dialog);
  return result;
}

// --- BrowserLauncher ------------------------------------------------------------------

namespace {

// One started launcher: its outcome goes to `done` once, from whichever comes first, its
// exit or the verdict time. The child watch owns it; the timer only looks at it.
struct Launch {
  std::string program;
  OnceFunction<void(velmor::Status)> done;
  guint verdict_timer = 0;

  void report(velmor::Status outcome) {
    if (done) std::move(done)(std::move(outcome));
  }
  // A launcher that exits before the verdict takes its timer along; left running, the timer would
  // fire on a freed Launch.
  ~Launch() {
    if (verdict_timer) g_source_remove(verdict_timer);
  }
};

// `wait_status` is the raw value from wait, not the exit code: 768 decodes to exit status 3 and is
// reported as such, 0 is a success, and a death by signal takes the last branch.
velmor::Status launcher_outcome(const std::string& program, int wait_status) {
  if (g_spawn_check_wait_status(wait_status, nullptr)) return {};
  if (WIFEXITED(wait_status)) {
    return fail(program + " ended with status " + std::to_string(WEXITSTATUS(wait_status)) +
                ": no browser took the address");
  }
  return fail(program + " ended abnormally: no browser took the address");
}

}  // namespace

void BrowserLauncher::open(const std::string& address, OnceFunction<void(velmor::Status)> done) {
  platform::check_main_thread("gtk::BrowserLauncher::open");
  // The launcher is our child, reaped by the child watch on the main context, so it
  // never lingers as a zombie. Its output is not ours to show on standard error.
  std::string program = program_;
  std::vector<char*> argv{program.data(), const_cast<char*>(address.c_str()), nullptr};
  GErrorPtr error;
  GPid pid = 0;
  // The child watch needs DO_NOT_REAP_CHILD to receive the exit status. Without
  // G_SPAWN_SEARCH_PATH the program is taken as a path and not looked up.
  const auto flags = GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, error.out())) {
    // Reported from the loop all the same, as every outcome is.
    (void)post_to_main([done = std::move(done), failure = error.to_error(program_ + " could not be started")]() mutable {
      std::move(done)(unexpected(std::move(failure)));
    });
    return;
  }
  auto* launch = new Launch{program_, std::move(done)};
  // With the default of 5 seconds, a launcher that fails after 2 reports that failure, and one
  // that fails after 8 has already been reported as a success.
  launch->verdict_timer = g_timeout_add_seconds(
      verdict_seconds_,
      +[](gpointer data) -> gboolean {
        auto* l = static_cast<Launch*>(data);
        // Returning G_SOURCE_REMOVE destroys this source, so its id must be forgotten or ~Launch
        // would remove it a second time.
        l->verdict_timer = 0;
        l->report({});
        return G_SOURCE_REMOVE;
      },
      launch);
  // The destroy notify frees the Launch after the callback has run. After a timed verdict the
  // watch still holds the Launch until the child ends.
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      +[](GPid child, int wait_status, gpointer data) {
        g_spawn_close_pid(child);
        auto* l = static_cast<Launch*>(data);
        l->report(launcher_outcome(l->program, wait_status));
      },
      launch, +[](gpointer data) { delete static_cast<Launch*>(data); });
}

// --- PrivilegedRunner ----------------------------------------------------------------

velmor::Status PrivilegedRunner::run(const platform::PrivilegedCommand& command) {
  platform::check_main_thread("gtk::PrivilegedRunner::run");
  if (!command.program.is_absolute()) return fail("the program to run is not an absolute path");
  std::vector<std::string> arguments{pkexec_, command.program.string()};
  for (const auto& argument : command.arguments) arguments.push_back(argument);
  // These point into the strings of `arguments`, so they are gathered once that vector has stopped
  // growing: a later push_back could move the strings. One argument gives four entries, the null
  // included.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GErrorPtr error;
  GCharPtr err_out;
  int wait_status = 0;
  // Blocks the main thread, as the approval dialog is modal; the dialog itself is the
  // desktop's polkit agent, another process.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                    err_out.out(), &wait_status, error.out())) {
    return unexpected(error.to_error(pkexec_ + " could not be started"));
  }
  if (g_spawn_check_wait_status(wait_status, nullptr)) return {};
  std::string text = err_out.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  // pkexec's own statuses: 126 the user dismissed the dialog, 127 not authorised.
  const std::string what = code == 126   ? "the administrator's approval was cancelled"
                           : code == 127 ? "the administrator's approval was refused"
                                         : "the program failed";
  // Status 127 with "Not authorized" and a newline on standard error becomes "the administrator's
  // approval was refused: Not authorized".
  return fail(text.empty() ? what : what + ": " + text);
}

// --- ProcessInfo ------------------------------------------------------------------------

expected<std::filesystem::path, Error> ProcessInfo::executable_path() { return running_executable(); }

expected<platform::FileIdentity, Error> ProcessInfo::executable_identity() {
  struct stat st {};
  // stat follows the link to the file itself, where lstat would describe the entry in /proc.
  if (::stat("/proc/self/exe", &st) != 0) return fail(std::string("the running executable cannot be found: ") + std::strerror(errno));
  return platform::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace velmor::gtk
