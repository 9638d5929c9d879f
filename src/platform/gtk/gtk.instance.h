// The single instance: the first launch owns the application's name on the session bus;
// a later launch hands its custom-scheme addresses to it and ends. What either side
// passes to GApplication is decided here.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace velmor::gtk {

// `s` in ASCII lower case, as scheme names compare.
std::string lower(std::string s);

// Whether `address` has one of `schemes`, compared without regard to case.
bool has_scheme(const std::string& address, const std::vector<std::string>& schemes);

// The custom-scheme addresses among the command line `args` (the program's name first).
std::vector<std::string> launch_addresses_in(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

// What GApplication sees: the program's name and the launch addresses, which become
// "open" here or in the running instance; the program's own options are not
// GApplication's.
std::vector<std::string> instance_arguments(const std::vector<std::string>& args,
                                            const std::vector<std::string>& launch_addresses);

// Gives up the application's name on the session bus and waits for the bus to confirm,
// so that a new start of the program becomes the instance rather than a later launch.
void release_instance_name(GApplication* app, const std::string& application_id);

}  // namespace velmor::gtk
