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
// window, the operation is granted and the page is local or on the remote origin: its
// scheme and exact host, no port (on either) and no user info, at any path. The page's
// address goes through the URL parser; the origin is already parsed (config.h).
platform::PermissionCheck permission_check(const Capability& capability);

}  // namespace velmor::shell
