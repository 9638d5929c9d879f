// The application's configuration: fixed when the program is built, constructed once at
// start-up and read-only from then on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "platform/app_context.h"
#include "platform/window_definition.h"

namespace velmor::shell {

inline constexpr std::string_view product_name = "Velmor";
// This build's version, the project's. It is defined with the embedded assets
// (cmake/assets.cmake), whose start page hands it to the web app, so the two never
// disagree.
extern const std::string_view version;
inline constexpr std::string_view identifier = "ai.velmor.app";
inline constexpr std::string_view package_description = "Velmor native Mac app";
inline constexpr std::string_view package_name = "velmor";
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view deep_link_scheme = "velmor";

// The updater's settings as configured; the updater reads them when the application is built.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // base64 of the signer's minisign public key file
};

// Who may call which page operations: one window, the local pages and the pages on the
// remote origin.
struct Capability {
  std::string window;
  bool local = true;
  // The web app's origin, parsed once when the configuration is built: its pages, at
  // any path, without a port or user info, may call (permissions.h).
  url::Url remote_origin;
  std::vector<std::string> operations;
};

struct Config {
  std::vector<platform::WindowDefinition> windows;
  std::string content_security_policy;
  std::vector<std::string> deep_link_schemes;
  UpdaterSettings updater;
  Capability capability;
};

// Builds the configuration from the compiled-in values.
expected<Config, Error> build_config();

// The main window's definition.
platform::WindowDefinition main_window_definition();

// Where the start page hands over to: the web-app origin, path "/", query
// "desktop=<version>". Loading it again (after a fault) goes to the same place.
std::string hand_over_address();

// The content security policy, directive by directive, built from the host settings.
std::string content_security_policy();

// The policy as the start page, and every other page of the program's own, is served
// with it: the start page's script hash added to script-src and `nonce` to style-src.
std::string start_page_policy(std::string_view policy, std::string_view nonce);

// The window shell's context: the product's name and version, the local origin (assets
// under the policy), the permission check of the capability, the deep-link schemes and
// the shell object every top-level document gets.
platform::Context window_shell_context(const Config& config);

}  // namespace velmor::shell
