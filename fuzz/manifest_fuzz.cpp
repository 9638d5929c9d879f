// Fuzzes what the update server's manifest goes through: the JSON reader with its
// duplicate and depth checks, the manifest reader, the release choice, and the version
// and date readers on their own. No crash, no sanitizer report, and a version that
// reads writes back to text that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/manifest.h"

namespace updates = velmor::updates;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto json = updates::parse_manifest_json(input)) {
    if (auto manifest = updates::read_manifest(std::move(*json))) {
      (void)updates::pick_release(*manifest, {"darwin-aarch64-app", "darwin-aarch64"});
      const std::string text = manifest->version.to_string();
      auto again = updates::semver::parse(text);
      if (!again || again->to_string() != text || !(*again == manifest->version)) std::abort();
    }
  }
  if (auto version = updates::semver::parse(input)) {
    if (version->to_string() != input) std::abort();
  }
  (void)updates::parse_rfc3339(input);
  return 0;
}
