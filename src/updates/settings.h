// The updater's settings as the configuration carries them (the window shell's
// "updater" section), read when the application object is built, where a non-https
// endpoint stops the start, and again by every check.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "platform/page_call.h"

namespace velmor::updates {

inline constexpr const char* plugin_name = "updater";

struct Settings {
  std::vector<url::Url> endpoints;  // manifest addresses, tried in order
  std::string pubkey;               // base64 of the signer's minisign public key file
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Reads the "updater" section: every endpoint must be an https address unless
// "dangerousInsecureTransportProtocol" is true. Absent members take their defaults.
expected<Settings, Error> read_settings(const platform::Json& section);

// read_settings() without its value: the check the application build runs.
Status check_settings(const platform::Json& section);

}  // namespace velmor::updates
