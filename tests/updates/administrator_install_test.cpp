// The update helper's work as root: it installs only the publisher's newer release, only
// into a folder that no one but the administrators can change, and changes nothing
// otherwise. Run as root (as CI is); elsewhere skipped.
#include "updates/administrator_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "bundle_fixtures.h"
#include "test_signer.h"
#include "updates/archive_unpack.h"
#include "updates/release_claims.h"

namespace velmor::updates {
namespace {

using namespace testing;
using Tree = std::map<std::string, std::string>;

// Each case of the table prepares a signed archive and an installed 6.0.3 below the build tree,
// applies at most one change, and runs the real install with root's rights. The outcome must be
// the archive's own tree or, on a refusal, the installed tree as it stood just before the call.
// The second test needs no root: it turns a request into command-line arguments and back, then
// hands the reader malformed ones. The keys here are the platforms that the tests accept a signed
// release for.
const std::vector<std::string> linux_keys = {"linux-x86_64-app", "linux-x86_64"};

// The version goes in twice, as the metainfo's release and as the program's bytes, so the trees of
// 6.0.3 and 6.0.4 differ in bin/velmor as well and a missed replacement shows in the comparison.
std::vector<std::uint8_t> archive_of(const std::string& version) {
  return make_archive(release_entries("velmor", release_files(InstalledShape::linux_layout, version, version)));
}

// `fields` is appended as it stands. With "" the signed text holds just the timestamp and the
// file, which makes the case of a signature that names neither version nor platform.
std::string signed_as(const Signer& signer, const std::vector<std::uint8_t>& archive, const std::string& fields) {
  return encode_base64(signer.signature_file(archive, false, "timestamp:1\tfile:x" + fields));
}

TEST(AdministratorInstall, InstallsOnlyThePublishersNewerReleaseWhereOnlyAdministratorsWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's own folders need root";
  // The scratch folders are made below the current folder, so a folder on that path that others
  // may write would turn even the "ok" cases into refusals. Such a place is skipped, not reported
  // as a failure.
  if (auto trusted = check_trusted_path(fs::current_path(), TrustedWriters{0, 0}); !trusted) {
    GTEST_SKIP() << "the tests' folder is not root's alone: " << trusted.error().message;
  }
  Signer publisher, stranger;
  // These claims match linux_keys and are newer than 6.0.3. The case that puts them on a 6.0.1
  // archive therefore has acceptable claims, and is refused for what the archive itself says.
  const std::string ours = release_claims_fields("6.0.4", "linux-x86_64-app");
  using Change = std::function<void(AdministratorInstall&, const fs::path& scratch)>;
  struct Case {
    const char* name;
    std::string version;  // the archive's
    std::function<std::string(const std::vector<std::uint8_t>&)> sign;
    // Runs on the finished request; null where the case differs by its signature or version alone.
    Change change;
    // Compared as an ending, because a refusal's message may begin with text that varies, such as
    // a scratch folder's path.
    std::string outcome;  // "ok", or the end of the refusal
  } cases[] = {
      {"the release its signature names", "6.0.4", [&](auto& a) { return signed_as(publisher, a, ours); }, nullptr,
       "ok"},
      {"a folder above that the administrators' group may write", "6.0.4",
       [&](auto& a) { return signed_as(publisher, a, ours); },
       [](AdministratorInstall& i, const fs::path&) {
         (void)::chown(i.installed.parent_path().c_str(), 0, 0);
         ::chmod(i.installed.parent_path().c_str(), 0775);
       },
       "ok"},
      {"a folder above that others may write", "6.0.4", [&](auto& a) { return signed_as(publisher, a, ours); },
       [](AdministratorInstall& i, const fs::path&) { ::chmod(i.installed.parent_path().c_str(), 0777); },
       "may be changed by others than the administrators"},
      {"a folder above that another group may write", "6.0.4", [&](auto& a) { return signed_as(publisher, a, ours); },
       [](AdministratorInstall& i, const fs::path&) {
         (void)::chown(i.installed.parent_path().c_str(), 0, 65534);
         ::chmod(i.installed.parent_path().c_str(), 0775);
       },
       "may be changed by others than the administrators"},
      {"a folder above that a user owns", "6.0.4", [&](auto& a) { return signed_as(publisher, a, ours); },
       [](AdministratorInstall& i, const fs::path&) { (void)::chown(i.installed.parent_path().c_str(), 65534, 0); },
       "may be changed by others than the administrators"},
      {"a link on the way", "6.0.4", [&](auto& a) { return signed_as(publisher, a, ours); },
       [](AdministratorInstall& i, const fs::path& scratch) {
         // The link leads to the very folder that holds the installed program, so the target is
         // the right one and the refusal is about the way to it. The expected text is the system's
         // for ELOOP.
         fs::create_directory_symlink(i.installed.parent_path(), scratch / "linked");
         i.installed = scratch / "linked" / i.installed.filename();
       },
       "Too many levels of symbolic links"},
      {"not the folder that was checked", "6.0.4", [&](auto& a) { return signed_as(publisher, a, ours); },
       [](AdministratorInstall& i, const fs::path&) { i.identity = "1:2"; }, "is not the folder that was checked"},
      {"a file in it that is not Velmor's", "6.0.4", [&](auto& a) { return signed_as(publisher, a, ours); },
       [](AdministratorInstall& i, const fs::path&) { write_bundle(i.installed, {{"share/mine", "x"}}); },
       "holds \"share/mine\", which is not Velmor's: it is not replaced"},
      {"signed by another key", "6.0.4", [&](auto& a) { return signed_as(stranger, a, ours); }, nullptr,
       "The signature was created with a different key than the one provided"},
      {"signed without the release's fields", "6.0.4", [&](auto& a) { return signed_as(publisher, a, ""); }, nullptr,
       "The signature does not name the release's version and platform"},
      {"an older release", "6.0.1",
       [&](auto& a) { return signed_as(publisher, a, release_claims_fields("6.0.1", "linux-x86_64-app")); }, nullptr,
       "The release 6.0.1 is not newer than the running 6.0.3"},
      {"signed as another version than it is", "6.0.1", [&](auto& a) { return signed_as(publisher, a, ours); },
       nullptr, "The release says it is version 6.0.1, but the update server offered it as 6.0.4"},
      {"another platform's release", "6.0.4",
       [&](auto& a) { return signed_as(publisher, a, release_claims_fields("6.0.4", "darwin-aarch64-app")); }, nullptr,
       "The signed release is for the platform darwin-aarch64-app, not linux-x86_64-app or linux-x86_64"},
      {"the archive handed as a link", "6.0.4", [&](auto& a) { return signed_as(publisher, a, ours); },
       [](AdministratorInstall& i, const fs::path& scratch) {
         // The link leads to the genuine, correctly signed archive: its bytes would pass, and
         // being a link is all that sets this case apart.
         fs::create_symlink(i.archive, scratch / "handed/link.tar.gz");
         i.archive = scratch / "handed/link.tar.gz";
       },
       "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    // Below the build tree, whose folders are root's and nobody else's to write.
    TempFolder scratch(fs::current_path());
    ::chmod(scratch.path().c_str(), 0755);
    // This is the "folder above" of the cases: their changes reach it as installed.parent_path().
    // The handed archive lies beside it, not in it, so that the listing at the end can demand the
    // program's folder alone.
    const fs::path apps = scratch / "Apps";
    write_bundle(apps / "velmor", release_files(InstalledShape::linux_layout, "6.0.3", "6.0.3"));
    const auto archive = archive_of(c.version);
    write_file(scratch / "handed/release.tar.gz", text_of(archive));
    // The identity is taken before the change runs. Changes to the folder above, or to files
    // inside, leave the same folder in place, while the identity case overwrites this value with
    // one that does not fit.
    AdministratorInstall install{apps / "velmor", scratch / "handed/release.tar.gz", c.sign(archive),
                                 folder_identity(apps / "velmor")};
    if (c.change) c.change(install, scratch.path());
    // Taken after the change, so that what the change added counts too: share/mine must still be
    // there once the install has refused.
    const Tree before = contents(apps / "velmor");
    // Every case is checked against the publisher's key, which is what makes the stranger's
    // signature fail.
    const HelperSettings settings{publisher.public_key(), InstalledShape::linux_layout, "velmor", linux_keys,
                                  TrustedWriters{0, 0}};
    auto installed = install_release_as_administrator(install, settings);
    const std::string got = installed ? "ok" : installed.error().message;
    EXPECT_TRUE(got.ends_with(c.outcome)) << c.name << ": " << got;
    // The expected tree comes from unpacking the same archive separately, so an "ok" case compares
    // every path, mode and byte without a list kept by hand.
    TempFolder unpacked;
    ASSERT_TRUE(unpack_bundle_archive(archive, unpacked.path()));
    EXPECT_EQ(contents(apps / "velmor"), c.outcome == "ok" ? contents(unpacked.path()) : before) << c.name;
    // Nothing of the install's is left beside the installed program.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(apps), fs::directory_iterator()),
              std::vector<fs::path>{apps / "velmor"})
        << c.name;
  }
}

TEST(AdministratorInstall, ReadsOnlyItsOwnArguments) {
  const AdministratorInstall install{"/opt/velmor", "/tmp/x/release.tar.gz", "c2ln", "1:2"};
  const auto arguments = administrator_install_arguments(install);
  // The views point into `arguments`, which has to outlive them.
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  const auto read = read_administrator_install(views);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->installed, install.installed);
  EXPECT_EQ(read->archive, install.archive);
  EXPECT_EQ(read->signature, install.signature);
  EXPECT_EQ(read->identity, install.identity);
  // 20000 is a multiple of four and "a" is a base64 symbol, so the text is well formed and its
  // length is what gets it refused.
  const std::string long_signature(20000, 'a');
  // Each row departs from a good request in one way: the identity missing, a relative installed
  // path, one with "..", the root folder itself, a relative archive path, an empty signature and
  // an overlong one.
  for (const std::vector<std::string_view>& bad : std::vector<std::vector<std::string_view>>{
           {"/opt/velmor", "/tmp/x", "c2ln"},
           {"opt/velmor", "/tmp/x", "c2ln", "1:2"},
           {"/opt/../etc", "/tmp/x", "c2ln", "1:2"},
           {"/", "/tmp/x", "c2ln", "1:2"},
           {"/opt/velmor", "tmp/x", "c2ln", "1:2"},
           {"/opt/velmor", "/tmp/x", "", "1:2"},
           {"/opt/velmor", "/tmp/x", long_signature, "1:2"},
       }) {
    EXPECT_FALSE(read_administrator_install(bad)) << bad[0];
  }
}

}  // namespace
}  // namespace velmor::updates
