// What a release's signature says about the release, so that a server cannot offer
// signed bytes as something they are not.
//
// The signature covers the archive and the trusted comment; the manifest around it is
// not signed at all. `velmor-release sign` therefore writes the release's version and
// platform key into the trusted comment, beside minisign's own fields, all as
// tab-separated "name:value" pairs:
//
//   timestamp:1733000000<TAB>file:Velmor.app.tar.gz<TAB>hashed<TAB>version:6.0.4<TAB>platform:darwin-aarch64-app
//
// When the comment carries them, the offered release must be what they say: the same
// version as the manifest's entry, newer than the running one, and for the platform
// key the updater chose (in the flat form, which serves every key, any of this
// machine's keys). A comment without them (a signature made by minisign itself, or by
// an older release tool) is accepted on macOS as it always was: refusing it would strand
// every release signed before the fields existed. Every Linux release has carried them,
// so there a signature without them is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "updates/semver.h"
#include "updates/updater_error.h"

namespace velmor::updates {

inline constexpr std::string_view signed_version_field = "version";
inline constexpr std::string_view signed_platform_field = "platform";

// Whether `release` may replace `running`: it is newer, and it does not move a release
// onto a pre-release (a person who runs a release never gets a pre-release by update;
// one who runs a pre-release may move to a newer one of either).
bool moves_forward(const semver::Version& release, const semver::Version& running);

// moves_forward, failing (UpdaterErrorKind::release_mismatch) with a text that says why not.
expected<void, UpdaterError> check_moves_forward(const semver::Version& release, const semver::Version& running);

struct ReleaseClaims {
  std::optional<std::string> version;
  std::optional<std::string> platform;
};

// The fields of a trusted comment that this program reads; the others are ignored.
ReleaseClaims read_release_claims(std::string_view trusted_comment);

// "\tversion:<version>\tplatform:<platform>", to append to a trusted comment.
std::string release_claims_fields(std::string_view version, std::string_view platform);

// What the updater is about to install.
struct OfferedRelease {
  const semver::Version& version;                  // the manifest's
  const semver::Version& running;                  // the running program's
  const std::vector<std::string>& platforms;       // the keys the signature may name
};

// The fields of the trusted comment of a signature as the manifest carries it (base64
// of the file); nullopt when it does not decode, which the verification refuses with its
// own text.
std::optional<ReleaseClaims> read_signature_claims(std::string_view signature_base64);

// Fails (UpdaterErrorKind::release_mismatch) when the fields say the signed bytes are
// another release than `offered`, or are absent from a release for Linux; succeeds when
// they agree, or are absent from a release for another platform.
expected<void, UpdaterError> check_release_claims(const ReleaseClaims& claims, const OfferedRelease& offered);

// Whether a release listed under these platform keys must carry the fields: every
// release for Linux has.
bool release_claims_required(const std::vector<std::string>& platforms);

// check_release_claims on read_signature_claims; a signature that does not decode is
// left to the verification, which refuses it.
expected<void, UpdaterError> check_signed_release(std::string_view signature_base64, const OfferedRelease& offered);

}  // namespace velmor::updates
