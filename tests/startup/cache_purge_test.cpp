#include "cache_purge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace velmor {
namespace {

namespace fs = std::filesystem;

struct CachePurge : testing::Test {
  fs::path home;
  fs::path cache;
  fs::path marker;
  void SetUp() override {
    home = fs::temp_directory_path() / ("velmor-purge-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    cache = home / "Library/Caches/ai.velmor.app/WebKit/NetworkCache";
    marker = home / "Library/Application Support/ai.velmor.app/cache-purged-0.3.3";
  }
  void TearDown() override { fs::remove_all(home); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void fill_cache() {
    fs::create_directories(cache / "Records");
    std::ofstream(cache / "Records/entry") << "cached";
  }
};

TEST_F(CachePurge, FirstStartPurgesAndWritesTheMarkerSecondStartDoesNot) {
  fill_cache();
  purge_network_cache_once(home.string());
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(read(marker), "1");

  fill_cache();
  purge_network_cache_once(home.string());
  EXPECT_TRUE(fs::exists(cache / "Records/entry"));
}

TEST_F(CachePurge, AnythingAtTheMarkerPathStopsThePurge) {
  for (bool as_folder : {true, false}) {
    fill_cache();
    fs::remove_all(marker);
    fs::create_directories(marker.parent_path());
    if (as_folder) fs::create_directories(marker);
    else std::ofstream(marker).flush();
    purge_network_cache_once(home.string());
    EXPECT_TRUE(fs::exists(cache / "Records/entry")) << (as_folder ? "folder" : "empty file");
  }
}

TEST_F(CachePurge, MissingCacheStillWritesTheMarker) {
  purge_network_cache_once(home.string());
  EXPECT_EQ(read(marker), "1");
}

TEST_F(CachePurge, SymbolicLinkIsRemovedButNotFollowed) {
  const fs::path elsewhere = home / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep") << "keep";
  fs::create_directories(cache.parent_path());
  fs::create_directory_symlink(elsewhere, cache);

  purge_network_cache_once(home.string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
  EXPECT_EQ(read(elsewhere / "keep"), "keep");
}

TEST_F(CachePurge, MarkerThatCannotBeWrittenMeansPurgingAgainNextTime) {
  // A file where the data folder should be: the folder and the marker cannot be made.
  fs::create_directories(marker.parent_path().parent_path());
  std::ofstream(marker.parent_path()) << "in the way";
  fill_cache();
  purge_network_cache_once(home.string());
  EXPECT_FALSE(fs::exists(cache));
  fill_cache();
  purge_network_cache_once(home.string());
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(CachePurge, WithoutHomeNothingIsTouched) {
  // Relative paths would land in the working folder: it must stay empty.
  const fs::path before = fs::current_path();
  fs::current_path(home);
  purge_network_cache_once(std::nullopt);
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(home));
}

}  // namespace
}  // namespace velmor
