// Entry point: the Linux build runs the program on the GTK + WebKitGTK backend.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "install/install.h"
#include "platform/folders.h"
#include "platform/gtk/gtk.backend.h"
#include "platform/gtk/gtk.install.h"
#include "platform/gtk/gtk.key_file.h"
#include "platform/gtk/gtk.services.h"
#include "platform/gtk/gtk.startup_timeline.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/hosts.h"
#include "startup.h"
#include "updates/start_watch.h"

namespace {

velmor::gtk::Options backend_options() {
  velmor::gtk::Options options;
  options.icon_rgba = velmor::shell::window_icon_rgba();
  options.icon_side = velmor::shell::window_icon_size;
  options.version = std::string(velmor::shell::version);
  // The embedded font's licence asks to travel with it: About shows it.
  options.licence = velmor::shell::find_asset("/Geist-LICENSE.txt").value_or(std::string());
#if VELMOR_DEV_LOOPBACK
  // The development build reaches its port-less https hosts through the loopback dev
  // server when the harness names it; the release build has no such code.
  const char* proxy = std::getenv("VELMOR_DEV_PROXY");
  const char* ca = std::getenv("VELMOR_DEV_CA");
  if (proxy && ca) {
    options.proxy_uri = proxy;
    options.trusted_certificates_file = ca;
    using namespace velmor;
    for (auto host : {hosts::web_app, hosts::product_site, hosts::sign_in_project, hosts::google_authorization}) {
      options.trusted_hosts.emplace_back(host);
    }
    for (auto host : hosts::payment) options.trusted_hosts.emplace_back(host);
    // The end-to-end tests' foreign hosts: one under the product's domain, and a site of
    // another registrable domain, which the engine puts in a web process of its own.
    for (auto host : {"other.velmor.test", "attacker.test", "www.attacker.test"}) options.trusted_hosts.emplace_back(host);
  } else if (proxy || ca) {
    velmor::diag("VELMOR_DEV_PROXY and VELMOR_DEV_CA go together; both are ignored");
  }
  // Tests put a recorder in the browser's place, to see what would have been opened.
  if (const char* browser = std::getenv("VELMOR_DEV_BROWSER"); browser && *browser) {
    if (browser[0] == '/') options.browser_launcher = browser;
    else velmor::diag("VELMOR_DEV_BROWSER must be an absolute path; it is ignored");
  }
  // Tests answer the save panel with a path of their own instead of a person.
  if (const char* save_as = std::getenv("VELMOR_DEV_SAVE_AS"); save_as && *save_as) {
    if (save_as[0] == '/') options.save_panel_answer = save_as;
    else velmor::diag("VELMOR_DEV_SAVE_AS must be an absolute path; it is ignored");
  }
  options.web_inspector = std::getenv("VELMOR_DEV_WEB_INSPECTOR") != nullptr;
  // The loopback push simulator (tools/push) stands in for the push service.
  if (const char* push = std::getenv("VELMOR_DEV_PUSH"); push && *push) options.push_service = push;
#endif
  return options;
}

#if VELMOR_DEV_LOOPBACK
// VELMOR_DEV_CALL_LOG=FILE: one JSON line per page call that reaches the dispatcher,
// {"command", "window", "page"}, so that the end-to-end tests can tell what the program
// took for whose call, beyond what the page saw.
std::function<void(const velmor::platform::PageCall&)> dispatch_record() {
  const char* path = std::getenv("VELMOR_DEV_CALL_LOG");
  if (!path || !*path) return nullptr;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    velmor::diag(std::string("VELMOR_DEV_CALL_LOG cannot be opened: ") + std::strerror(errno));
    return nullptr;
  }
  return [fd](const velmor::platform::PageCall& call) {
    const velmor::platform::Json line{
        {"command", call.command},
        {"window", call.window_label},
        {"page", call.page_address ? velmor::platform::Json(*call.page_address) : velmor::platform::Json(nullptr)}};
    const std::string text = line.dump(-1, ' ', false, velmor::platform::Json::error_handler_t::replace) + "\n";
    (void)!::write(fd, text.data(), text.size());  // one write per line: O_APPEND keeps lines whole
  };
}
#endif

struct PackagingStep {
  bool install = false;
  bool remove_data = false;
};

// "--install", "--uninstall" or "--uninstall --remove-data", alone on the command line.
std::optional<PackagingStep> packaging_step(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args == std::vector<std::string_view>{"--install"}) return PackagingStep{true, false};
  if (args == std::vector<std::string_view>{"--uninstall"}) return PackagingStep{false, false};
  if (args == std::vector<std::string_view>{"--uninstall", "--remove-data"}) return PackagingStep{false, true};
  return std::nullopt;
}

int run_install(const char* command, const velmor::install::Installation& installation) {
  using namespace velmor;
  expected<std::string, Error> done = unexpected(Error{"the running program cannot be found"});
  if (auto exe = gtk::running_executable()) done = install::install_program(installation, *exe);
  else done = unexpected(std::move(exe).error());
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", command, done.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", done->c_str());
  return 0;
}

// What was done, then a line for each thing that was not: the status fails only when
// something of the program's is still there.
int run_uninstall(const char* command, const velmor::install::Installation& installation, bool remove_data) {
  auto done = velmor::install::uninstall_program(installation, remove_data);
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", command, done.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", done->summary.c_str());
  std::fflush(stdout);
  for (const auto& line : done->left_behind) std::fprintf(stderr, "%s: %s\n", command, line.c_str());
  for (const auto& line : done->warnings) std::fprintf(stderr, "%s: warning: %s\n", command, line.c_str());
  return done->left_behind.empty() ? 0 : 1;
}

int run_packaging_step(const PackagingStep& step) {
  using namespace velmor;
  const char* command = step.install ? "velmor --install" : "velmor --uninstall";
  const std::string id(gtk::default_application_id);
  auto folders = platform::xdg_folders(platform::process_environment(), id);
  if (!folders || !folders->desktop) {
    std::fprintf(stderr, "%s: the home folder is unknown (HOME is not set)\n", command);
    return 1;
  }
  const install::Installation installation{.application_id = id,
                                          .name = std::string(shell::product_name),
                                          .version = std::string(shell::version),
                                          .schemes = {std::string(shell::deep_link_scheme)},
                                          .folders = *folders->desktop,
                                          .data_folder = folders->data_folder,
                                          .read_key_file = gtk::read_key_file,
                                          .run_desktop_tool = gtk::run_desktop_tool,
                                          .another_copy_runs = gtk::application_runs(id)};
  return step.install ? run_install(command, installation) : run_uninstall(command, installation, step.remove_data);
}

// The watch of an updated version's start (updates/start_watch.h), run as the previous
// version from its backup: waits, and where the new one did not start, puts the previous
// one back and becomes it.
int run_start_watch(const velmor::updates::StartWatch& watch) {
  using namespace velmor::updates;
  switch (await_start(watch, system_watch())) {
    case WatchOutcome::started: return 0;
    case WatchOutcome::not_put_back: return 1;
    case WatchOutcome::put_back: break;
  }
  std::string program = (watch.install_location / watch.program).string();
  std::vector<char*> arguments{program.data(), nullptr};
  ::execv(program.c_str(), arguments.data());
  velmor::diag("update: the previous version could not be started: " + program + ": " + std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmor;
#if VELMOR_DEV_LOOPBACK
  // VELMOR_DEV_TIMELINE=FILE: when the start-up's milestones happen (bench/process).
  gtk::open_startup_timeline(std::getenv("VELMOR_DEV_TIMELINE"));
  gtk::mark_startup_point("main");
#endif

  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (auto watch = updates::read_watch_arguments(arguments)) return run_start_watch(*watch);

  // Packaging steps, not a start: put the unpacked release into the user's folders and
  // make it known to the desktop, or take it away again.
  if (auto step = packaging_step(argc, argv)) return run_packaging_step(*step);

  const gtk::Options desktop = backend_options();
  auto backend = gtk::Backend::create(argc, argv, desktop);
  if (!backend) {
    diag("error while building the Velmor app: " + backend.error().message);
    return 1;
  }

  int status = 0;
  {
    StartupOptions options;
#if VELMOR_DEV_LOOPBACK
    options.observe_dispatch = dispatch_record();
    // Update requests take the web view's way to the dev server.
    if (!desktop.proxy_uri.empty()) {
      options.update_seams.dev_proxy = desktop.proxy_uri;
      options.update_seams.dev_ca_file = desktop.trusted_certificates_file;
    }
#endif
    auto program = Velmor::start(std::move(*backend), std::move(options));
    if (!program) return program.error();
    status = (*program)->run();
  }
  if (auto restarted = gtk::exec_restart_if_requested(); !restarted) {
    diag("could not restart: " + restarted.error().message);
  }
  return status;
}
