// The permission set: the page commands, their allow/deny identifiers, and the check the
// window shell runs on every page call before any program code sees it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/application.h"

namespace velmor::shell {

struct Capability;

// The eleven page commands.
inline constexpr std::array<std::string_view, 11> page_commands = {
    "velmor_login_item_get",  "velmor_login_item_set",  "velmor_open_external",
    "velmor_take_auth_callback", "velmor_update_check", "velmor_update_install",
    "velmor_window_drag",     "velmor_window_zoom",     "notification_listener_ready",
    "push_disable",           "push_enable",
};

// "allow-" or "deny-" plus the command name with every underscore turned into a hyphen.
std::string permission_identifier(bool allow, std::string_view command);

// All 22 identifiers of the application's permission manifest, allow before deny per command.
std::array<std::string, 22> permission_manifest();

// The window shell's check for `capability`: allows when the window is the capability's
// window, the operation is granted and the page is local or matches the remote pattern.
// Addresses go through the URL parser; the remote pattern needs https, the exact host, no
// port and no user info. The pattern is parsed here, once, not on every page call.
platform::PermissionCheck permission_check(const Capability& capability);

}  // namespace velmor::shell
