// The update manifest: the JSON the update server answers with, read as the protocol
// defines it, and the choice of the release for this machine.
//
//   {"version": "v6.0.4", "notes": "...", "pub_date": "2024-05-01T12:00:00Z",
//    "platforms": {"darwin-aarch64-app": {"url": "https://...", "signature": "..."}}}
//
// or, flat, with "url" and "signature" at the top instead of "platforms". "name" is
// another name for "version"; members not named here are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "base/url.h"
#include "updates/rfc3339.h"
#include "updates/semver.h"
#include "updates/updater_error.h"

namespace velmor::updates {

using Json = nlohmann::json;

// Objects nested deeper than this are refused by the reader: nothing in a manifest
// needs more, and every later walk of the value stays shallow.
inline constexpr size_t manifest_max_depth = 128;

// A JSON body as the manifest reader sees it: the value and, since a member given twice
// is an error that the value itself no longer shows, the first such name.
struct ManifestJson {
  Json value;
  std::optional<std::string> duplicate_member;
};

// Parses a response body. Fails with the reader's text when the body is not one JSON
// value (white space around it is allowed), is not UTF-8, or nests too deep.
expected<ManifestJson, std::string> parse_manifest_json(std::string_view body);

struct ReleaseAsset {
  url::Url url;
  std::string signature;
};

// The release picked for this machine, and the platform keys its signature may name:
// the key it was found under, or in the flat form, which serves every key, all of them.
struct PickedRelease {
  ReleaseAsset asset;
  std::vector<std::string> platforms;
};

struct Manifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<PublicationDate> pub_date;
  // Present (and not null): the per-platform form, by key.
  std::optional<std::vector<std::pair<std::string, ReleaseAsset>>> platforms;
  std::optional<url::Url> url;           // top-level "url"
  std::optional<std::string> signature;  // top-level "signature"
  Json raw;
};

// Reads the manifest from a parsed body. Every platform entry must be well formed,
// whatever its key, and the flat form must have both "url" and "signature".
expected<Manifest, UpdaterError> read_manifest(ManifestJson json);

// The release for the first of `keys` (this machine's platform keys, in order) that the
// manifest has; the flat form serves every key.
expected<PickedRelease, UpdaterError> pick_release(const Manifest& manifest, const std::vector<std::string>& keys);

}  // namespace velmor::updates
