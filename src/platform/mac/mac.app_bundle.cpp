#include "platform/mac/mac.app_bundle.h"

#include <string>
#include <vector>

namespace velmor::platform::mac {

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

bool is_production_push_environment(std::string_view value) { return value == "production"; }

}  // namespace velmor::platform::mac
