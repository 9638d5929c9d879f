/*
 * Asks the session bus about a name and runs command-line tools, both synchronously: the caller
 * blocks until the answer comes or the tool ends.
 */
#include "platform/gtk/gtk.install.h"

#include <gio/gio.h>

#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

bool application_runs(const std::string& application_id) {
  GErrorPtr error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus) return false;  // no session bus: no copy of ours can be registered on one
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", application_id.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // Stays FALSE when the call fails or gets no answer within 5000 ms, so a failed question counts
  // as no running copy.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

bool run_desktop_tool(std::vector<std::string> command) {
  GCharPtr program(g_find_program_in_path(command[0].c_str()));
  if (!program) return false;
  command[0] = program.str();
  std::vector<char*> argv;
  // argv borrows the strings' own buffers, so `command` must not change from here until the tool
  // has ended.
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  int wait_status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr, &wait_status, nullptr)) {
    return false;
  }
  // True only for exit code 0; a tool ended by a signal counts as failed too.
  return g_spawn_check_wait_status(wait_status, nullptr);
}

}  // namespace velmor::gtk
