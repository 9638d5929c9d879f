/*
 * Names the allow and deny permissions of the page commands and builds the predicate that judges a
 * page call by window, operation and page address, refusing it at the first condition not met.
 */
#include "shell/permissions.h"

#include <algorithm>

#include "base/url.h"
#include "platform/backend.h"
#include "shell/config.h"
#include "shell/web_app.h"

namespace velmor::shell {

std::string permission_identifier(bool allow, std::string_view command) {
  std::string id = allow ? "allow-" : "deny-";
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

std::array<std::string, 2 * page_commands.size()> permission_manifest() {
  std::array<std::string, 2 * page_commands.size()> ids;
  for (size_t i = 0; i < page_commands.size(); ++i) {
    // Each command fills two neighbouring slots: index 3 would give 6 for allow and 7 for deny.
    ids[2 * i] = permission_identifier(true, page_commands[i].name);
    ids[2 * i + 1] = permission_identifier(false, page_commands[i].name);
  }
  return ids;
}

namespace {

bool is_local_page(const url::Url& page) {
  return page.scheme() == platform::Backend::local_scheme && page.host() &&
         *page.host() == platform::Backend::local_host && !page.port() && page.username().empty() &&
         page.password().empty();
}

}  // namespace

platform::PermissionCheck permission_check(const Capability& capability) {
  // The capability is captured by value, so the check does not depend on the Config it came from.
  return [capability](const platform::PermissionRequest& request) {
    if (request.window_label != capability.window) return false;
    if (std::find(capability.operations.begin(), capability.operations.end(), request.operation) ==
        capability.operations.end()) {
      return false;
    }
    // A call whose page address is absent or does not parse is refused, even for a local
    // capability.
    if (!request.page_address) return false;
    auto page = url::parse(*request.page_address);
    if (!page) return false;
    if (capability.local && is_local_page(*page)) return true;
    return is_page_on_origin(*page, capability.remote_origin);
  };
}

}  // namespace velmor::shell
