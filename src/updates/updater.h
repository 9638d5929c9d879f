// The update protocol's operations: build an updater from the settings, ask the update
// servers whether a newer release is offered, and the record of an offered release.
// (verify_update_signature, the third operation, is in minisign.h.)
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/once_function.h"
#include "base/url.h"
#include "platform/os_services.h"
#include "updates/http.h"
#include "updates/install_location.h"
#include "updates/manifest.h"
#include "updates/release_platform.h"
#include "updates/semver.h"
#include "updates/settings.h"
#include "updates/updater_error.h"

namespace velmor::updates {

// A manifest body longer than this fails its request: a manifest is a few hundred
// bytes, and the limit keeps a hostile server from filling the memory.
inline constexpr std::size_t manifest_max_bytes = 8u << 20;

// The settings that travel with an offered release into its download.
struct TransportSettings {
  std::string pubkey;
  std::vector<std::pair<std::string, std::string>> headers;  // extra request headers (none here)
};

struct Updater {
  std::vector<url::Url> endpoints;
  semver::Version current_version;
  std::string target{release_target};
  std::string arch{release_arch};
  std::string bundle_type{release_bundle_type};
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<HttpRequest::LowSpeedLimit> low_speed_limit;
  std::filesystem::path install_location;
  InstalledShape installed_shape = this_platform_shape;
  RunningFile running;  // what must be in the install location for it to be replaced
  TransportSettings transport;
  HttpClient* http = nullptr;  // outlives the updater and its checks

  // This machine's platform keys in the order they are tried: target-arch-bundle, then
  // target-arch.
  std::vector<std::string> platform_keys() const;
  // "velmor-updater/<current version>".
  std::string user_agent() const;
};

struct AvailableUpdate {
  std::string version;          // normalised: no leading "v"
  std::string current_version;  // the running version, written the same way
  std::optional<std::string> notes;
  std::optional<PublicationDate> pub_date;
  url::Url download_url;
  std::string signature;  // base64 of the signature file, as the manifest gave it
  // The platform keys the signature's trusted comment may name (release_claims.h).
  std::vector<std::string> signed_platforms;
  Json raw_json;          // the manifest as received
  TransportSettings transport;
  std::filesystem::path install_location;
  InstalledShape installed_shape = this_platform_shape;
  RunningFile running;
  // No request time limit: the download takes as long as it needs.
};

// What the running program knows about itself.
struct RunningProgram {
  std::string_view version;  // a semantic version
  platform::ProcessInfo& process;
};

// Fails with "Updater does not have any endpoints set." when there is no endpoint, the
// system's text when the executable cannot be found, and the extract-path text when no
// install location follows from it.
expected<Updater, UpdaterError> build_updater(const Settings& settings, std::optional<std::chrono::milliseconds> limit,
                                              const RunningProgram& program, HttpClient& http);

// A request of the update protocol for `url`: the settings' extra headers plus an Accept
// header of `accept` unless they hold one already, the updater's user agent for the
// running version, redirects followed.
HttpRequest update_request(std::string url, const TransportSettings& transport, const std::string& current_version,
                           std::string_view accept);

// The manifest address for `endpoint`, placeholders filled in.
expected<url::Url, UpdaterError> manifest_address(const url::Url& endpoint, const Updater& updater);

// No update (nullopt), an offered release, or the failure.
using CheckOutcome = expected<std::optional<AvailableUpdate>, UpdaterError>;

// Asks the endpoints in order and calls `done` once with the outcome, on the HTTP
// client's thread (or on the caller's, when no request is needed). Returns at once.
void check_for_update(const Updater& updater, OnceFunction<void(CheckOutcome)> done);

}  // namespace velmor::updates
