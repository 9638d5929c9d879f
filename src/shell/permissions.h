// The permission set: the allow/deny identifiers of the page commands, and the check the
// window shell runs on every page call before any program code sees it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_context.h"
#include "shell/commands.h"

namespace velmor::shell {

struct Capability;

// "allow-" or "deny-" plus the command name with every underscore turned into a hyphen.
std::string permission_identifier(bool allow, std::string_view command);

// The application's permission manifest: an allow and a deny identifier per page command,
// allow first, in the order of the command table.
std::array<std::string, 2 * page_commands.size()> permission_manifest();

// The window shell's check for `capability`: allows when the window is the capability's
// window, the operation is granted and the page is local or matches the remote pattern.
// Addresses go through the URL parser; the remote pattern needs https, the exact host, no
// port and no user info. The pattern is parsed here, once, not on every page call.
platform::PermissionCheck permission_check(const Capability& capability);

}  // namespace velmor::shell
