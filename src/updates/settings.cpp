#include "updates/settings.h"

#include "updates/updater_error.h"

namespace velmor::updates {

expected<Settings, Error> read_settings(const shell::UpdaterSettings& configured) {
  Settings settings;
  settings.pubkey = configured.pubkey;
  for (const auto& endpoint : configured.endpoints) {
    auto address = url::parse(endpoint);
    if (!address) return fail(address.error().message);
    // The manifest names what gets installed: it comes over https or not at all.
    if (address->scheme() != "https") return fail(UpdaterError::insecure_endpoint().message);
    settings.endpoints.push_back(std::move(*address));
  }
  return settings;
}

}  // namespace velmor::updates
