// The release fields of a trusted comment, read among minisign's own, and held against
// an offer directly (the check's path through the manifest is in updater_test.cpp).
#include "updates/release_claims.h"

#include <gtest/gtest.h>

namespace velmor::updates {
namespace {

semver::Version version(const char* text) { return *semver::parse(text); }

TEST(ReleaseClaims, ReadAmongMinisignsFields) {
  const auto claims = read_release_claims("timestamp:1\tfile:a:b.tar.gz\thashed\tversion:6.0.4+7\tplatform:x-y-app");
  EXPECT_EQ(claims.version, "6.0.4+7");
  EXPECT_EQ(claims.platform, "x-y-app");
  EXPECT_FALSE(read_release_claims("Velmor 6.0.4 version 6.0.4").version);
  EXPECT_EQ(read_release_claims("t" + release_claims_fields("6.0.4", "darwin-aarch64")).platform, "darwin-aarch64");
}

TEST(ReleaseClaims, HeldAgainstTheOffer) {
  static const std::vector<std::string> mac = {"darwin-aarch64-app"}, linux = {"linux-x86_64-app", "linux-x86_64"};
  struct Case {
    const char* running;
    const char* offered;
    std::string comment;
    std::string outcome;
    const std::vector<std::string>& keys = mac;
  } cases[] = {
      {"6.0.3", "6.0.4", "version:6.0.4\tplatform:darwin-aarch64-app", "ok"},
      {"6.0.3", "6.0.4+1", "version:6.0.4\tplatform:darwin-aarch64-app",
       "The signed release is version 6.0.4, but the update server offers it as 6.0.4+1"},
      {"6.0.4", "6.0.4", "version:6.0.4\tplatform:darwin-aarch64-app",
       "The release 6.0.4 is not newer than the running 6.0.4"},
      // A release never moves to a pre-release, whatever the server says.
      {"6.0.3", "6.1.0-beta.1", "version:6.1.0-beta.1\tplatform:darwin-aarch64-app",
       "The release 6.1.0-beta.1 is a pre-release, and the running 6.0.3 is not"},
      {"6.1.0-alpha", "6.1.0-beta.1", "version:6.1.0-beta.1\tplatform:darwin-aarch64-app", "ok"},
      // Every Linux release names itself: a signature without the fields is refused.
      {"6.0.3", "99.0.0", "timestamp:1\tfile:Velmor-6.0.1.tar.gz",
       "The signature does not name the release's version and platform, as every release for this platform does",
       linux},
      {"6.0.3", "6.0.4", "version:6.0.4\tplatform:linux-x86_64-app", "ok", linux},
      {"6.0.3", "6.0.4", "platform:darwin-aarch64-app",
       "The signed release names its platform but no version, so it cannot be matched with the offer"},
      {"6.0.5", "6.0.4", "timestamp:1", "ok"},
  };
  for (const auto& c : cases) {
    const semver::Version running = version(c.running), offered = version(c.offered);
    auto checked = check_release_claims(read_release_claims(c.comment), {offered, running, c.keys});
    EXPECT_EQ(checked ? "ok" : checked.error().message, c.outcome) << c.comment;
    if (!checked) {
      EXPECT_EQ(checked.error().kind, UpdaterErrorKind::release_mismatch);
    }
  }
}

}  // namespace
}  // namespace velmor::updates
