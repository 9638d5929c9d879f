// What the program reads of a release folder: its list of files, its version, its
// shape, and whether an unpacked release may replace the running one.
#include "updates/release_folder.h"

#include <gtest/gtest.h>

#include <functional>

#include "bundle_fixtures.h"

namespace velmor::updates {
namespace {

using namespace testing;

// The parse result is dereferenced unchecked, so the texts passed here must be valid versions.
// Malformed ones are tested through the readers themselves.
semver::Version version(const char* text) { return *semver::parse(text); }

TEST(ReleaseFolder, ReadsTheVersionItSays) {
  struct Case {
    const char* xml;
    // The start of the version read or of the error. The last case stops after "is not a version:
    // " so that the parser's own detail is not pinned here.
    std::string outcome;
  } appstream[] = {
      {"<component><releases>\n<release version=\"6.0.4\" date=\"2025-01-01\"/>\n<release version=\"6.0.3\"/>"
       "</releases></component>",
       "6.0.4"},
      {"<releases><!-- <release version=\"9.9.9\"/> --><release date='x' version='6.1.0-beta.1'/></releases>",
       "6.1.0-beta.1"},
      {"<releases><release\n  version = \"6.0.4+7\"></release></releases>", "6.0.4+7"},
      {"<component><releases/></component>", "it has no release entry"},
      {"<releases><release date=\"2025-01-01\"/></releases>", "its release entry has no version"},
      {"<releases><release version=\"6.0\"/></releases>", "its version \"6.0\" is not a version: "},
  };
  // With several entries the first one counts: 6.0.4 is read, not 6.0.3. The 9.9.9 inside an XML
  // comment must not be taken for an entry, and either quote style or space around the equals sign
  // is accepted.
  for (const auto& c : appstream) {
    auto read = appstream_release_version(c.xml);
    const std::string got = read ? read->to_string() : read.error();
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.xml << " -> " << got;
  }
  // CFBundleVersion comes first with its own string, so a reader that took the first string would
  // get 604. The line break and tab between key and value must be skipped.
  auto plist = plist_short_version(
      "<plist><dict><key>CFBundleVersion</key><string>604</string>\n"
      "<key>CFBundleShortVersionString</key>\n\t<string>6.0.4</string></dict></plist>");
  ASSERT_TRUE(plist) << plist.error();
  EXPECT_EQ(plist->to_string(), "6.0.4");
  // A value that is not a string element is refused, not converted to a version.
  EXPECT_FALSE(plist_short_version("<key>CFBundleShortVersionString</key><integer>6</integer>"));
}

TEST(ReleaseFolder, TheListNamesOnlyPathsOfTheRelease) {
  // Comment lines and blank lines give no entry, while "bin/" keeps its final slash and so stays
  // distinct from a file of that name.
  auto listed = parse_file_list("# comment\nbin/\nbin/velmor\n\nshare/velmor/files\n");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (std::set<std::string>{"bin/", "bin/velmor", "share/velmor/files"}));
  // One list for each refusal: an absolute path, a climb with "..", a "." segment, an empty
  // segment, a control character, and a list left without entries once its comment is dropped.
  for (const char* bad : {"/etc/passwd\n", "bin/../../x\n", "./bin\n", "bin//velmor\n", "bin/\x01\n", "# only\n"}) {
    EXPECT_FALSE(parse_file_list(bad)) << bad;
  }
}

// The unpacked release must be this platform's program, exactly its files, at the
// version offered, and one the running program may move to.
TEST(ReleaseFolder, AnUnpackedReleaseIsCheckedBeforeItReplacesAnything) {
  const InstalledShape shape = InstalledShape::linux_layout;
  using Change = std::function<void(const fs::path&)>;
  struct Case {
    const char* name;
    Files files;
    const char *offered, *running;  // versions
    // Edits the tree after it is written, to break one property at a time; null leaves the release
    // as built.
    Change change;
    std::string outcome;  // "ok", or the end of the message
  } cases[] = {
      {"the release offered", release_files(shape, "6.0.4"), "6.0.4", "6.0.3", nullptr, "ok"},
      {"a bundle of the other platform", release_files(InstalledShape::app_bundle, "99.0.0"), "99.0.0", "6.0.3",
       nullptr, "it has no share/velmor/layout"},
      {"no program", release_files(shape, "6.0.4"), "6.0.4", "6.0.3",
       [](const fs::path& root) { fs::remove(root / layout_program); }, "it has no bin/velmor program"},
      {"a program that does not run", release_files(shape, "6.0.4"), "6.0.4", "6.0.3",
       [](const fs::path& root) { fs::permissions(root / layout_program, fs::perms::owner_read); },
       "it has no bin/velmor program"},
      {"no web extension", release_files(shape, "6.0.4"), "6.0.4", "6.0.3",
       [](const fs::path& root) { fs::remove(root / platform::layout_web_extension); },
       "it has no lib/velmor/libvelmor-page-bridge.so"},
      {"an older release offered as newer", release_files(shape, "6.0.1"), "99.0.0", "6.0.3", nullptr,
       "The release says it is version 6.0.1, but the update server offered it as 99.0.0"},
      {"the running version again", release_files(shape, "6.0.3"), "6.0.3", "6.0.3", nullptr,
       "The release 6.0.3 is not newer than the running 6.0.3"},
      {"a pre-release for a release", release_files(shape, "6.1.0-rc.1"), "6.1.0-rc.1", "6.0.3", nullptr,
       "The release 6.1.0-rc.1 is a pre-release, and the running 6.0.3 is not"},
      {"a pre-release for a pre-release", release_files(shape, "6.1.0-rc.2"), "6.1.0-rc.2", "6.1.0-rc.1", nullptr,
       "ok"},
      {"a file its list does not name", release_files(shape, "6.0.4"), "6.0.4", "6.0.3",
       [](const fs::path& root) { write_bundle(root, {{"share/extra", ""}}); },
       "it holds \"share/extra\", which its list does not name"},
      {"a file its list names is missing", release_files(shape, "6.0.4", "program", {{"share/doc/a", ""}}), "6.0.4",
       "6.0.3", [](const fs::path& root) { fs::remove(root / "share/doc/a"); },
       "it lacks \"share/doc/a\", which its list names"},
  };
  for (const auto& c : cases) {
    TempFolder scratch;
    const fs::path root = scratch / "velmor";
    write_bundle(root, c.files);
    // The check wants a program its owner can run, so the bit is set here wherever the tree has
    // that file.
    if (fs::exists(root / layout_program)) fs::permissions(root / layout_program, fs::perms::owner_all);
    // Must follow the permissions above: the case that leaves the program only owner_read would
    // otherwise be made runnable again and pass.
    if (c.change) c.change(root);
    const semver::Version offered = version(c.offered), running = version(c.running);
    // The version inside the folder is held against the offer before the order is judged. With
    // 6.0.1 inside, 99.0.0 offered and 6.0.3 running, the message is about the mismatch, not about
    // 6.0.1 being too old.
    auto checked = check_unpacked_release(root, shape, {offered, running, "velmor"});
    const std::string got = checked ? "ok" : checked.error().message;
    // Only the end of the message is compared, so any lead-in before the reason is left open.
    EXPECT_TRUE(got.ends_with(c.outcome)) << c.name << ": " << got;
  }
}

TEST(ReleaseFolder, AnInstalledFolderHoldingALinkIsNotAllOurs) {
  TempFolder scratch;
  const fs::path root = scratch / "velmor";
  write_bundle(root, release_files(InstalledShape::linux_layout, "6.0.3"));
  // The untouched tree passes first, which ties the refusal below to the link alone.
  EXPECT_TRUE(check_holds_only_its_files(root, InstalledShape::linux_layout));
  // The link leads to the folder that contains root, so a walk that followed it would come back
  // into the same tree. The expected message names the link itself as the foreign entry.
  fs::create_directory_symlink(scratch.path(), root / "share/elsewhere");
  auto checked = check_holds_only_its_files(root, InstalledShape::linux_layout);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message.ends_with("holds \"share/elsewhere\", which is not Velmor's: it is not replaced"))
      << checked.error().message;
}

}  // namespace
}  // namespace velmor::updates
