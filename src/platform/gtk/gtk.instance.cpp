/*
 * Picks the launch addresses out of the command line and builds the argument list for GApplication
 * from them; a restart instead gives the bus name back.
 */
#include "platform/gtk/gtk.instance.h"

#include "base/diagnostics.h"
#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool has_scheme(const std::string& address, const std::vector<std::string>& schemes) {
  // GLib yields null for text without a valid scheme, such as an option like --install, which then
  // matches nothing.
  GCharPtr scheme(g_uri_parse_scheme(address.c_str()));
  if (!scheme) return false;
  const std::string s = lower(scheme.str());
  for (const auto& wanted : schemes) {
    if (lower(wanted) == s) return true;
  }
  return false;
}

std::vector<std::string> launch_addresses_in(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
  std::vector<std::string> addresses;
  // Starts at 1 because args[0] is the program's name; with an empty `args` the loop does not run.
  for (size_t i = 1; i < args.size(); ++i) {
    if (has_scheme(args[i], schemes)) addresses.push_back(args[i]);
  }
  return addresses;
}

std::vector<std::string> instance_arguments(const std::vector<std::string>& args,
                                            const std::vector<std::string>& launch_addresses) {
  // GApplication takes the first element for the program's name, so one is put in even when `args`
  // is empty; otherwise the first address would be taken for it.
  std::vector<std::string> forwarded{args.empty() ? std::string("velmor") : args[0]};
  forwarded.insert(forwarded.end(), launch_addresses.begin(), launch_addresses.end());
  return forwarded;
}

void release_instance_name(GApplication* app, const std::string& application_id) {
  // An application that is not registered has no connection to ask for. The connection stays the
  // application's, so it is not unreferenced here.
  GDBusConnection* bus = g_application_get_is_registered(app) ? g_application_get_dbus_connection(app) : nullptr;
  if (!bus) return;
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName",
                                                g_variant_new("(s)", application_id.c_str()), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out());
  // Only a failed call is logged; the number the bus answers with is not looked at.
  if (reply) g_variant_unref(reply);
  if (error) diag("restart: the bus name could not be released: " + error.message());
}

}  // namespace velmor::gtk
