/*
 * Checks that start-up deletes the network cache folder once and records this with a marker file
 * in the data folder. Each case obtains its folders from a temporary home, calls
 * purge_network_cache_once() and looks at the disk; cases about repetition refill the cache and
 * call again. All cases run for each folder definition, so the rules cannot come to depend on one
 * desktop's layout.
 */
#include "cache_purge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/sim/sim.backend.h"
#include "support/files.h"
#include "support/program.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// The purge's rules hold for every desktop's folders: each case runs on each definition.
struct Definition {
  const char* name;
  test_support::TempHome::Definition folders;
};
const Definition definitions[] = {{"mac", platform::mac_folders}, {"xdg", platform::xdg_folders}};

struct CachePurge : testing::TestWithParam<Definition> {
  test_support::TempHome home;
  // These members are initialised in order, folders from home and then cache and marker from
  // folders, so they must not be rearranged.
  platform::Folders folders = home.folders(GetParam().folders);
  fs::path cache = folders.network_cache_folder;
  fs::path marker = folders.data_folder / "cache-purged-0.3.3";

  void fill_cache() { test_support::write_file(cache / "Records/entry", "cached"); }
};

INSTANTIATE_TEST_SUITE_P(Desktops, CachePurge, testing::ValuesIn(definitions),
                         [](const testing::TestParamInfo<Definition>& info) { return std::string(info.param.name); });

TEST_P(CachePurge, FirstStartPurgesAndWritesTheMarkerSecondStartDoesNot) {
  fill_cache();
  purge_network_cache_once(folders);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(test_support::read_file(marker), "1");

  fill_cache();
  purge_network_cache_once(folders);
  EXPECT_TRUE(fs::exists(cache / "Records/entry"));
}

TEST_P(CachePurge, AnythingAtTheMarkerPathStopsThePurge) {
  for (bool as_folder : {true, false}) {
    fill_cache();
    // The second round needs an empty file where the first left a folder. Existence alone counts:
    // neither one holds the "1" that a purge writes.
    fs::remove_all(marker);
    fs::create_directories(marker.parent_path());
    if (as_folder) fs::create_directories(marker);
    else test_support::write_file(marker, "");
    purge_network_cache_once(folders);
    EXPECT_TRUE(fs::exists(cache / "Records/entry")) << (as_folder ? "folder" : "empty file");
  }
}

TEST_P(CachePurge, MissingCacheStillWritesTheMarker) {
  purge_network_cache_once(folders);
  EXPECT_EQ(test_support::read_file(marker), "1");
}

TEST_P(CachePurge, SymbolicLinkIsRemovedButNotFollowed) {
  const fs::path elsewhere = home / "elsewhere";
  test_support::write_file(elsewhere / "keep", "keep");
  fs::create_directories(cache.parent_path());
  fs::create_directory_symlink(elsewhere, cache);

  purge_network_cache_once(folders);
  // symlink_status looks at the link itself; a plain exists() would follow it and say nothing
  // about whether the link was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
  EXPECT_EQ(test_support::read_file(elsewhere / "keep"), "keep");
}

TEST_P(CachePurge, MarkerThatCannotBeWrittenMeansPurgingAgainNextTime) {
  // A file where the data folder should be: the folder and the marker cannot be made.
  test_support::write_file(marker.parent_path(), "in the way");
  fill_cache();
  purge_network_cache_once(folders);
  // The purge goes ahead even though it cannot be recorded, so the refilled cache is deleted again
  // below.
  EXPECT_FALSE(fs::exists(cache));
  fill_cache();
  purge_network_cache_once(folders);
  EXPECT_FALSE(fs::exists(cache));
}

TEST_P(CachePurge, WithoutHomeNothingIsTouched) {
  // Relative paths would land in the working folder: it must stay empty.
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the check.
  fs::current_path(home.path());
  // The lookup finds no variable at all, which leaves the definition without a home to build paths
  // from.
  purge_network_cache_once(GetParam().folders([](std::string_view) { return std::nullopt; }, "ai.velmor.app"));
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(home.path()));
}

// Start-up purges the folders of the backend it runs on, before anything else exists.
TEST_P(CachePurge, StartPurgesTheBackendsFolders) {
  fill_cache();
  // The folders are set in prepare so that they are in place before start-up reads them; with run
  // off, start-up alone must have done the purge.
  const test_support::Program program({.prepare = [this](sim::Backend& s) { s.user_folders = folders; }, .run = false});
  ASSERT_TRUE(program.velmor);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(test_support::read_file(marker), "1");
}

}  // namespace
}  // namespace velmor
