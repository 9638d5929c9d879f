// What the window shell is told before it starts: the product's names, the local
// origin, the permission check every page call passes, the deep-link schemes and the
// scripts every page gets. Small on purpose: the configuration and the permission set
// build these without seeing the application.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::platform {

// Which page operations a window's page may call. Decided before any program code sees
// the call.
struct PermissionRequest {
  std::string_view operation;
  std::string_view window_label;
  std::optional<std::string_view> page_address;
};
using PermissionCheck = std::function<bool(const PermissionRequest&)>;

// A script the web view runs in every document before the document's own scripts.
struct InitScript {
  std::string source;
  bool main_frame_only = true;  // top-level documents only, never embedded frames
};

// A response of the application's local origin (the embedded assets).
struct LocalResponse {
  int status = 404;
  std::string mime_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The window shell's constant configuration.
struct Context {
  std::string product_name;
  std::string version;
  std::function<LocalResponse(std::string_view path)> local_origin;
  PermissionCheck permissions;
  // The custom schemes whose links the process receives; none: no deep links.
  std::vector<std::string> deep_link_schemes;
  std::vector<InitScript> init_scripts;
};

}  // namespace velmor::platform
