// The updater's settings, read once from the configuration when the application object
// is built (an endpoint that is not https stops the start there), and used as they are
// by every check.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "shell/config.h"

namespace velmor::updates {

struct Settings {
  std::vector<url::Url> endpoints;  // manifest addresses, tried in order
  std::string pubkey;               // base64 of the signer's minisign public key file
};

// Reads the configured settings: every endpoint must be an https address.
expected<Settings, Error> read_settings(const shell::UpdaterSettings& configured);

}  // namespace velmor::updates
