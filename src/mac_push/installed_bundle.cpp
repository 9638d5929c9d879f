#include "mac_push/installed_bundle.h"

#include <string>
#include <vector>

#include "mac_push/messages.h"

namespace velmor::mac_push {

bool is_in_app_bundle(const std::filesystem::path& executable) {
  // The named components only: a root has no name, so "/Contents/MacOS/velmor" has no
  // bundle folder above Contents.
  std::vector<std::string> names;
  for (const auto& part : executable.relative_path()) names.push_back(part.string());
  if (names.size() < 4) return false;
  const std::string& macos = names[names.size() - 2];
  const std::string& contents = names[names.size() - 3];
  const std::string& bundle = names[names.size() - 4];
  const auto dot = bundle.rfind('.');
  return macos == "MacOS" && contents == "Contents" && dot != std::string::npos && bundle.substr(dot + 1) == "app";
}

Status check_installed_bundle(platform::ProcessInfo& process) {
  auto executable = process.executable_path();
  if (!executable || !is_in_app_bundle(*executable)) return fail(open_installed_app);
  return {};
}

}  // namespace velmor::mac_push
