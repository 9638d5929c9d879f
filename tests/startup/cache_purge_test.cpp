#include "cache_purge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/sim/sim.backend.h"
#include "startup.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// The purge's rules hold for every desktop's folders: each case runs on each definition.
struct Definition {
  const char* name;
  std::optional<platform::Folders> (*folders)(const platform::Environment&, std::string_view identifier);
};
const Definition definitions[] = {{"mac", platform::mac_folders}, {"xdg", platform::xdg_folders}};

struct CachePurge : testing::TestWithParam<Definition> {
  fs::path home;
  platform::Folders folders;
  fs::path cache;
  fs::path marker;
  void SetUp() override {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->name()) + "-" + GetParam().name;
    for (auto& c : name) c = c == '/' ? '-' : c;
    home = fs::temp_directory_path() / ("velmor-purge-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(home);
    fs::create_directories(home);
    const std::map<std::string, std::string, std::less<>> env{{"HOME", home.string()}};
    auto made = GetParam().folders(
        [&env](std::string_view variable) -> std::optional<std::string> {
          auto it = env.find(variable);
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        "ai.velmor.app");
    ASSERT_TRUE(made);
    folders = *made;
    cache = folders.network_cache_folder;
    marker = folders.data_folder / "cache-purged-0.3.3";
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

INSTANTIATE_TEST_SUITE_P(Desktops, CachePurge, testing::ValuesIn(definitions),
                         [](const testing::TestParamInfo<Definition>& info) { return std::string(info.param.name); });

TEST_P(CachePurge, FirstStartPurgesAndWritesTheMarkerSecondStartDoesNot) {
  fill_cache();
  purge_network_cache_once(folders);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(read(marker), "1");

  fill_cache();
  purge_network_cache_once(folders);
  EXPECT_TRUE(fs::exists(cache / "Records/entry"));
}

TEST_P(CachePurge, AnythingAtTheMarkerPathStopsThePurge) {
  for (bool as_folder : {true, false}) {
    fill_cache();
    fs::remove_all(marker);
    fs::create_directories(marker.parent_path());
    if (as_folder) fs::create_directories(marker);
    else std::ofstream(marker).flush();
    purge_network_cache_once(folders);
    EXPECT_TRUE(fs::exists(cache / "Records/entry")) << (as_folder ? "folder" : "empty file");
  }
}

TEST_P(CachePurge, MissingCacheStillWritesTheMarker) {
  purge_network_cache_once(folders);
  EXPECT_EQ(read(marker), "1");
}

TEST_P(CachePurge, SymbolicLinkIsRemovedButNotFollowed) {
  const fs::path elsewhere = home / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep") << "keep";
  fs::create_directories(cache.parent_path());
  fs::create_directory_symlink(elsewhere, cache);

  purge_network_cache_once(folders);
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
  EXPECT_EQ(read(elsewhere / "keep"), "keep");
}

TEST_P(CachePurge, MarkerThatCannotBeWrittenMeansPurgingAgainNextTime) {
  // A file where the data folder should be: the folder and the marker cannot be made.
  fs::create_directories(marker.parent_path().parent_path());
  std::ofstream(marker.parent_path()) << "in the way";
  fill_cache();
  purge_network_cache_once(folders);
  EXPECT_FALSE(fs::exists(cache));
  fill_cache();
  purge_network_cache_once(folders);
  EXPECT_FALSE(fs::exists(cache));
}

TEST_P(CachePurge, WithoutHomeNothingIsTouched) {
  // Relative paths would land in the working folder: it must stay empty.
  const fs::path before = fs::current_path();
  fs::current_path(home);
  purge_network_cache_once(GetParam().folders([](std::string_view) { return std::nullopt; }, "ai.velmor.app"));
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(home));
}

// Start-up purges the folders of the backend it runs on, before anything else exists.
TEST_P(CachePurge, StartPurgesTheBackendsFolders) {
  fill_cache();
  auto backend = sim::Backend::create();
  backend->user_folders = folders;
  rt::ManualClock clock;
  StartupOptions options;
  options.clock = &clock;
  options.manual_runtime = true;
  auto program = Velmor::start(std::move(backend), std::move(options));
  ASSERT_TRUE(program);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(read(marker), "1");
}

}  // namespace
}  // namespace velmor
