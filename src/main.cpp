// Entry point: the Linux build runs the program on the GTK + WebKitGTK backend.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "platform/gtk/gtk.backend.h"
#include "shell/config.h"
#include "startup.h"

int main(int argc, char** argv) {
  using namespace velmor;

  // Packaging step, not a start: register as the desktop's handler of velmor: links.
  if (argc == 2 && std::strcmp(argv[1], "--install-desktop-entry") == 0) {
    gtk::DesktopEntry entry;
    entry.name = std::string(shell::product_name);
    entry.schemes = {std::string(shell::deep_link_scheme)};
    auto path = gtk::install_desktop_entry(entry);
    if (!path) {
      diag("could not install the desktop entry: " + path.error().message);
      return 1;
    }
    return 0;
  }

  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME")) home = h;

  auto backend = gtk::Backend::create(argc, argv);
  if (!backend) {
    diag("error while building the Velmor app: " + backend.error().message);
    return 1;
  }

  int status = 0;
  {
    StartupOptions options;
    options.home = std::move(home);
    auto program = Velmor::start(std::move(*backend), std::move(options));
    if (!program) return program.error();
    status = (*program)->run();
  }
  if (auto restarted = gtk::exec_restart_if_requested(); !restarted) {
    diag("could not restart: " + restarted.error().message);
  }
  return status;
}
