#include "platform/gtk/gtk.restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gtk/gtk.backend.h"
#include "platform/gtk/gtk.services.h"

namespace velmor::gtk {
namespace {

std::mutex g_restart_mu;
std::string g_restart_path;        // guarded by g_restart_mu
bool g_restart_requested = false;  // guarded by g_restart_mu

}  // namespace

void remember_restart_path() {
  auto exe = running_executable();
  if (!exe) return;
  std::lock_guard lock(g_restart_mu);
  g_restart_path = exe->string();
}

void request_restart_after_exit() {
  std::lock_guard lock(g_restart_mu);
  g_restart_requested = true;
}

Status exec_restart_if_requested() {
  std::string path;
  {
    std::lock_guard lock(g_restart_mu);
    if (!g_restart_requested) return {};
    path = g_restart_path;
  }
  if (path.empty()) return fail("restart: the executable's path is unknown");
  // An update may have replaced the file: the path names the installed program now.
  std::vector<char*> argv{path.data(), nullptr};
  execv(path.c_str(), argv.data());
  return fail("restart: " + path + ": " + std::strerror(errno));
}

}  // namespace velmor::gtk
