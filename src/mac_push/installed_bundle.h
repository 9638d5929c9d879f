// Alerts are tied to the installed application: the push service knows a program by
// its bundle, so a program run straight from a build folder cannot have them.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/os_services.h"

namespace velmor::mac_push {

// Whether `executable` lies in the Contents/MacOS folder of an ".app" bundle, judged on
// the path's own components: "MacOS" and "Contents" byte for byte, and "app" after the
// last dot of the bundle folder's name. Where the bundle lies is not looked at.
bool is_in_app_bundle(const std::filesystem::path& executable);

// The running executable, as the system reports it (no links resolved), in a bundle;
// otherwise fails with "Open the installed Velmor app to turn on alerts.".
Status check_installed_bundle(platform::ProcessInfo& process);

}  // namespace velmor::mac_push
