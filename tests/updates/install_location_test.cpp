// Which folder an update may replace: only an installed program of the platform's shape
// that holds the running program's very file, and nothing but its release's files.
#include "updates/install_location.h"

#include <gtest/gtest.h>

#include "bundle_fixtures.h"

namespace velmor::updates {
namespace {

using namespace testing;

// The path is judged by its trailing folders. An app bundle drops "Contents/MacOS/velmor", a Linux
// layout drops "bin/velmor", and a path that ends otherwise gives the program's own folder, so
// "/home/u/build/src/velmor" gives "/home/u/build/src". A relative path fails when nothing is left
// in front: "Contents/MacOS/velmor" is an error while "x/Contents/MacOS/velmor" gives "x". The
// test creates none of these paths.
TEST(InstallLocation, FollowsTheShapeOfTheInstalledProgram) {
  // Each shape also gets a path of the other's form, or one with no known folders, to show that
  // the shape decides which folders are dropped and not the look of the path.
  struct Case {
    InstalledShape shape;
    std::string executable, location;  // location empty: the extract-path error
  } cases[] = {
      {InstalledShape::app_bundle, "/Applications/Velmor.app/Contents/MacOS/velmor", "/Applications/Velmor.app"},
      {InstalledShape::app_bundle, "/opt/velmor/bin/velmor", "/opt/velmor/bin"},
      {InstalledShape::app_bundle, "/velmor", "/"},
      {InstalledShape::app_bundle, "velmor", ""},
      {InstalledShape::app_bundle, "Contents/MacOS/velmor", ""},
      {InstalledShape::app_bundle, "x/Contents/MacOS/velmor", "x"},
      {InstalledShape::linux_layout, "/home/u/.local/share/velmor/bin/velmor", "/home/u/.local/share/velmor"},
      {InstalledShape::linux_layout, "/home/u/build/src/velmor", "/home/u/build/src"},
      {InstalledShape::linux_layout, "/Applications/Velmor.app/Contents/MacOS/velmor",
       "/Applications/Velmor.app/Contents/MacOS"},
      {InstalledShape::linux_layout, "bin/velmor", ""},
      {InstalledShape::linux_layout, "/bin/velmor", "/"},
  };
  for (const auto& c : cases) {
    auto location = install_location_for(c.executable, c.shape);
    // The ASSERT in each branch ends the test before error() or the location is read from a result
    // that does not hold it.
    if (c.location.empty()) {
      ASSERT_FALSE(location) << c.executable;
      EXPECT_EQ(location.error().message, "Failed to determine updater package extract path.") << c.executable;
    } else {
      ASSERT_TRUE(location) << c.executable;
      EXPECT_EQ(location->string(), c.location) << c.executable;
    }
  }
}

// Each folder below differs from a good installation in one respect, so the reason in the table
// can only come from that difference. The folders lie side by side in one scratch folder and must
// all be written before the running files are taken from them.
TEST(InstallLocation, OnlyAnInstalledProgramThatHoldsTheRunningOneIsReplaced) {
  TempFolder scratch;
  const fs::path layout = scratch / "velmor", bundle = scratch / "Velmor.app";
  // These two are the accepted installations. The refused rows use them again with the other shape
  // or with another running file, so nothing may be added to them before the table has run.
  write_bundle(layout, release_files(InstalledShape::linux_layout, "6.0.3"));
  write_bundle(bundle, release_files(InstalledShape::app_bundle, "6.0.3"));
  // The layout installed at a prefix that other software shares (cmake --install once
  // wrote it so), and a layout into which a person put a file of their own.
  const fs::path prefix = scratch / "usr-local", added_to = scratch / "added-to";
  write_bundle(prefix, release_files(InstalledShape::linux_layout, "6.0.3"));
  // This second write lands in the same prefix, beside the release's files. Both added files are
  // foreign, but the expected text names just "bin/othertool".
  write_bundle(prefix, {{"bin/othertool", "#!/bin/sh\n"}, {"etc/other.conf", "x=1\n"}});
  write_bundle(added_to, release_files(InstalledShape::linux_layout, "6.0.3"));
  // The note lies in share/velmor, a folder the release itself uses. Being in a known folder is
  // therefore not enough: the file itself has to belong to the release.
  write_bundle(added_to, {{"share/velmor/notes.txt", "mine"}});
  // A layout without its list of files, and one whose list names what is not a path of it.
  const fs::path unlisted = scratch / "unlisted", bad_list = scratch / "bad-list";
  // The marker and the program are in place, so the check gets as far as the list of files and the
  // refusal is about the list alone.
  write_bundle(unlisted, {{layout_program, "6.0.3"}, {layout_marker_file, "ai.velmor.app\n"}});
  write_bundle(bad_list, {{layout_program, "6.0.3"}, {layout_marker_file, "ai.velmor.app\n"},
                          {std::string(platform::layout_file_list), "bin/\nbin/velmor\n../../etc/\n"}});
  // Same shapes without what makes them an installed program.
  const fs::path unmarked = scratch / "unmarked", marker_folder = scratch / "marker-folder",
                 marker_link = scratch / "marker-link", plain = scratch / "Velmor";
  write_bundle(unmarked, {{layout_program, "6.0.3"}});
  // Writing a file below the marker's path turns the marker itself into a folder: the name exists
  // but is no regular file.
  write_bundle(marker_folder, {{layout_program, "6.0.3"}, {layout_marker_file + "/x", ""}});
  write_bundle(marker_link, {{layout_program, "6.0.3"}, {"share/velmor/other", "ai.velmor.app\n"}});
  // The target is relative to the link's own folder, so the link leads to share/velmor/other,
  // which holds the proper marker text. A check that followed links would accept it. The write
  // above has to come first because it creates the folder the link is put in.
  fs::create_symlink("other", marker_link / layout_marker_file);
  // Contents/MacOS is there but the folder's name lacks ".app", so only the name can cause the
  // refusal.
  write_bundle(plain, {{"Contents/MacOS/velmor", "6.0.3"}});
  // A copy of the layout's program elsewhere.
  write_bundle(scratch / "copy", {{"velmor", "6.0.3"}});

  const RunningFile from_layout = running_from(layout / layout_program);
  const RunningFile from_bundle = running_from(bundle / "Contents/MacOS/velmor");
  const RunningFile from_copy = running_from(scratch / "copy/velmor");
  // The path is right but the file's identity is unknown. The table expects a refusal, so a
  // matching path alone does not count; another row pairs this same path with the bundle program's
  // identity for the same reason.
  const RunningFile unknown{layout / layout_program, std::nullopt};
  struct Case {
    const char* name;
    fs::path location;
    InstalledShape shape;
    RunningFile running;
    // Holds the middle of the message only; the loop puts the quoted location before it and the
    // closing words after it.
    std::string why;  // empty: replaced
  } cases[] = {
      {"an installed layout holding the program", layout, InstalledShape::linux_layout, from_layout, ""},
      {"an app bundle holding the program", bundle, InstalledShape::app_bundle, from_bundle, ""},
      {"no marker", unmarked, InstalledShape::linux_layout, running_from(unmarked / layout_program),
       "is not an installed Velmor (it has no share/velmor/layout)"},
      {"the marker is a folder", marker_folder, InstalledShape::linux_layout,
       running_from(marker_folder / layout_program), "is not an installed Velmor (it has no share/velmor/layout)"},
      {"the marker is a link", marker_link, InstalledShape::linux_layout, running_from(marker_link / layout_program),
       "is not an installed Velmor (it has no share/velmor/layout)"},
      {"a bundle where a layout is installed", bundle, InstalledShape::linux_layout, from_bundle,
       "is not an installed Velmor (it has no share/velmor/layout)"},
      {"a layout where bundles are installed", layout, InstalledShape::app_bundle, from_layout,
       "is not an application bundle (a .app folder with Contents/MacOS)"},
      {"a bundle's shape without .app", plain, InstalledShape::app_bundle, running_from(plain / "Contents/MacOS/velmor"),
       "is not an application bundle (a .app folder with Contents/MacOS)"},
      {"the running program is a copy", layout, InstalledShape::linux_layout, from_copy,
       "does not hold the running program"},
      {"the running program is another installation's", layout, InstalledShape::linux_layout,
       RunningFile{layout / layout_program, from_bundle.identity}, "does not hold the running program"},
      {"the running program's file is unknown", layout, InstalledShape::linux_layout, unknown,
       "does not hold the running program"},
      {"installed at a prefix beside other software", prefix, InstalledShape::linux_layout,
       running_from(prefix / layout_program), "holds \"bin/othertool\", which is not Velmor's"},
      {"a file of a person's in it", added_to, InstalledShape::linux_layout, running_from(added_to / layout_program),
       "holds \"share/velmor/notes.txt\", which is not Velmor's"},
      {"no list of its files", unlisted, InstalledShape::linux_layout, running_from(unlisted / layout_program),
       "is not known to hold only Velmor (the list of its files cannot be read: " +
           quoted_name((unlisted / platform::layout_file_list).string()) + ": No such file or directory)"},
      {"a list that names no path of it", bad_list, InstalledShape::linux_layout,
       running_from(bad_list / layout_program),
       "is not known to hold only Velmor (the list of its files " +
           quoted_name((bad_list / platform::layout_file_list).string()) +
           " names no path of the release on line 3: \"../../etc/\")"},
  };
  for (const auto& c : cases) {
    auto checked = check_install_location(c.location, c.shape, c.running);
    // Success is turned into an empty string, so one comparison covers both outcomes and a failure
    // prints the whole unexpected message. For "no marker" the expected text is the quoted folder,
    // a space, the reason, then ": it is not replaced".
    EXPECT_EQ(checked ? std::string() : checked.error().message,
              c.why.empty() ? "" : quoted_name(c.location.string()) + " " + c.why + ": it is not replaced")
        << c.name;
  }

  // The program replaced since it started (an earlier update): its path names a new file.
  const RunningFile before = running_from(layout / layout_program);
  // This runs after the table because it changes the layout that several rows rely on.
  write_bundle(layout, {{layout_program + ".new", "6.0.4"}});  // made while the old file exists: another inode
  // The rename puts the new file under the old name. `before` still carries the identity of the
  // earlier file, so the path matches and the file does not.
  fs::rename(layout / (layout_program + ".new"), layout / layout_program);
  EXPECT_FALSE(check_install_location(layout, InstalledShape::linux_layout, before));
}

}  // namespace
}  // namespace velmor::updates
