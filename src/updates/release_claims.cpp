/*
 * Matches what a release's signature says about itself with what the update server offered. The
 * version and platform travel as fields in the signature's trusted comment: release_claims_fields
 * writes them, and read_release_claims reads them back. check_release_claims then requires that
 * the signed version equals the offered one and moves forward from the running one, and that the
 * signed platform is among the offered keys. None of this verifies the signature, which is the
 * work of minisign::verify.
 */
#include "updates/release_claims.h"

#include <algorithm>

#include "base/error.h"
#include "updates/base64.h"
#include "updates/minisign.h"

namespace velmor::updates {
namespace {

// Platform keys of Linux releases begin so ("linux-x86_64-app").
constexpr std::string_view linux_release_target = "linux-";

UpdaterError mismatch(std::string text) { return UpdaterError{UpdaterErrorKind::release_mismatch, std::move(text)}; }

// Gives "a or b" for two keys and an empty text for none.
std::string listed(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += (out.empty() ? "" : " or ") + key;
  return out;
}

}  // namespace

// Fields are parted by tabs and split at their first colon, so "a:b:c" is the name "a" with the
// value "b:c". Parts without a colon and unknown names are skipped, a repeated field keeps its
// last value, and an empty value still counts as given.
ReleaseClaims read_release_claims(std::string_view comment) {
  ReleaseClaims claims;
  while (!comment.empty()) {
    const size_t end = comment.find('\t');
    const std::string_view field = comment.substr(0, end);
    comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon), value = field.substr(colon + 1);
    if (name == signed_version_field) claims.version = std::string(value);
    if (name == signed_platform_field) claims.platform = std::string(value);
  }
  return claims;
}

// Starts with a tab so that it can be appended to a comment that already has text. Nothing is
// escaped: a tab inside either value would end the field early when it is read back.
std::string release_claims_fields(std::string_view version, std::string_view platform) {
  return "\t" + std::string(signed_version_field) + ":" + std::string(version) + "\t" +
         std::string(signed_platform_field) + ":" + std::string(platform);
}

// Only decodes. The claims are worth what the signature is worth, so they count once verify has
// accepted that same signature.
std::optional<ReleaseClaims> read_signature_claims(std::string_view signature_base64) {
  auto text = decode_base64(signature_base64);
  if (!text) return std::nullopt;
  auto signature = minisign::read_signature_file(*text);
  if (!signature) return std::nullopt;
  return read_release_claims(signature->trusted_comment);
}

bool moves_forward(const semver::Version& release, const semver::Version& running) {
  // A final version never moves to a pre-release, while a pre-release may move to a newer one or
  // to a final version: 6.0.4 to 6.1.0-beta.1 is refused, 6.1.0-beta.1 to 6.1.0-beta.2 or to 6.1.0
  // is allowed.
  return release > running && (release.pre.empty() || !running.pre.empty());
}

expected<void, UpdaterError> check_moves_forward(const semver::Version& release, const semver::Version& running) {
  if (release <= running) {
    return unexpected(mismatch("The release " + release.to_string() + " is not newer than the running " +
                               running.to_string()));
  }
  // The release is known to be newer here, so the pre-release rule is the only reason left for a
  // refusal and the text can name it.
  if (!moves_forward(release, running)) {
    return unexpected(mismatch("The release " + release.to_string() + " is a pre-release, and the running " +
                               running.to_string() + " is not"));
  }
  return {};
}

// One Linux key among the platforms is enough; an empty list requires nothing.
bool release_claims_required(const std::vector<std::string>& platforms) {
  return std::any_of(platforms.begin(), platforms.end(),
                     [](const std::string& key) { return key.starts_with(linux_release_target); });
}

expected<void, UpdaterError> check_release_claims(const ReleaseClaims& claims, const OfferedRelease& offered) {
  // A signature without either field is accepted for other platforms and refused for Linux.
  if (!claims.version && !claims.platform) {
    if (!release_claims_required(offered.platforms)) return {};
    return unexpected(mismatch("The signature does not name the release's version and platform, as every release "
                               "for this platform does"));
  }
  // One field without the other is no release tool's doing: a comment made to slip by.
  if (!claims.version || !claims.platform) {
    return unexpected(mismatch("The signed release names its " +
                               std::string(claims.version ? "version but no platform" : "platform but no version") +
                               ", so it cannot be matched with the offer"));
  }
  // The same stripping as in read_manifest, so a signed "v6.0.4" equals an offered "6.0.4".
  std::string_view bare = *claims.version;
  bare.remove_prefix(std::min(bare.find_first_not_of('v'), bare.size()));
  auto version = semver::parse(bare);
  if (!version) return unexpected(mismatch("The signed release has an unreadable version: " + version.error()));
  // The offered number comes from the manifest, which the signature does not cover. Without this
  // comparison an old signed archive could be offered under a new number.
  if (*version != offered.version) {
    return unexpected(mismatch("The signed release is version " + version->to_string() +
                               ", but the update server offers it as " + offered.version.to_string()));
  }
  VELMOR_TRY_STATUS(check_moves_forward(*version, offered.running));
  // One exact match is enough, since the flat form of a manifest offers all of this machine's
  // keys.
  for (const auto& key : offered.platforms) {
    if (key == *claims.platform) return {};
  }
  return unexpected(mismatch("The signed release is for the platform " + *claims.platform + ", not " +
                             listed(offered.platforms)));
}

expected<void, UpdaterError> check_signed_release(std::string_view signature_base64, const OfferedRelease& offered) {
  const auto claims = read_signature_claims(signature_base64);
  // A signature that cannot be read passes here, because verify_update_signature reads it in the
  // same way and fails with the error that fits. This check therefore adds to that one and cannot
  // replace it.
  if (!claims) return {};
  return check_release_claims(*claims, offered);
}

}  // namespace velmor::updates
