// The user's folders on each desktop, from the environment.
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "support/files.h"

namespace velmor::platform {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// The returned lookup owns its map, so it stays valid after the caller's variables are gone. A
// missing name gives nullopt while a name set to "" gives an empty string, so the difference
// reaches the function under test, which has to treat the two alike itself. The transparent
// std::less<> of Variables is what lets find take a string_view without building a std::string.
Environment environment(Variables variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

constexpr std::string_view id = "ai.velmor.app";

// XDG_DATA_HOME is set here only to show that the macOS paths ignore it. The id names the data and
// cache folders, but the login agent's file keeps the fixed name Velmor.plist, so a changed id
// must not change that path.
TEST(Folders, MacFoldersAreUnderTheLibraryFolder) {
  auto folders = mac_folders(environment({{"HOME", "/Users/ada"}, {"XDG_DATA_HOME", "/x"}}), id);
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->data_folder, "/Users/ada/Library/Application Support/ai.velmor.app");
  EXPECT_EQ(folders->network_cache_folder, "/Users/ada/Library/Caches/ai.velmor.app/WebKit/NetworkCache");
  EXPECT_EQ(folders->legacy_login_agent_file, "/Users/ada/Library/LaunchAgents/Velmor.plist");
  EXPECT_EQ(folders->downloads_folder, "/Users/ada/Downloads");
}

TEST(Folders, XdgDownloadsFolderIsTheOneTheDesktopRecords) {
  // Held by pointer so that the test can destroy it halfway through; config is a copy of the path
  // and outlives it.
  auto folder = std::make_unique<test_support::TempFolder>();
  const auto config = folder->path();
  // Each call overwrites user-dirs.dirs with one setting below a comment line, which the reader
  // has to pass over to reach the setting.
  const auto downloads_with = [&](const std::string& line) {
    test_support::write_file(config / "user-dirs.dirs", "# written by xdg-user-dirs-update\n" + line + "\n");
    return xdg_folders(environment({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", config.string()}}), id)
        ->downloads_folder;
  };
  EXPECT_EQ(downloads_with(R"(XDG_DOWNLOAD_DIR="$HOME/Hämtningar")"), "/home/ada/Hämtningar");
  EXPECT_EQ(downloads_with(R"(XDG_DOWNLOAD_DIR="/srv/ada/in")"), "/srv/ada/in");
  // A relative entry is dropped, not joined to the home folder, so the answer falls back to
  // Downloads under HOME.
  EXPECT_EQ(downloads_with(R"(XDG_DOWNLOAD_DIR="relative")"), "/home/ada/Downloads");
  // The file can be read but has no downloads entry; another folder's entry must not be taken for
  // it.
  EXPECT_EQ(downloads_with(R"(XDG_DESKTOP_DIR="$HOME/Desktop")"), "/home/ada/Downloads");
  // From here XDG_CONFIG_HOME still holds the old path though its owner is destroyed, and the
  // default is expected again.
  folder.reset();
  EXPECT_EQ(xdg_folders(environment({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", config.string()}}), id)
                ->downloads_folder,
            "/home/ada/Downloads");
}

TEST(Folders, XdgFoldersFollowTheBaseFolderVariables) {
  struct Case {
    const char* name;
    Variables env;
    const char* data_folder;
    const char* web_view_data;
    const char* web_view_cache;
  };
  const Case cases[] = {
      {"defaults under HOME", {{"HOME", "/home/ada"}}, "/home/ada/.local/share/ai.velmor.app",
       "/home/ada/.local/share/ai.velmor.app/WebKit", "/home/ada/.cache/ai.velmor.app/WebKit"},
      {"both variables set",
       {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/var/cache/ada"}},
       "/data/ai.velmor.app", "/data/ai.velmor.app/WebKit", "/var/cache/ada/ai.velmor.app/WebKit"},
      {"empty variables are unset",
       {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}},
       "/home/ada/.local/share/ai.velmor.app", "/home/ada/.local/share/ai.velmor.app/WebKit",
       "/home/ada/.cache/ai.velmor.app/WebKit"},
      {"relative variables are ignored",
       {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "./cache"}},
       "/home/ada/.local/share/ai.velmor.app", "/home/ada/.local/share/ai.velmor.app/WebKit",
       "/home/ada/.cache/ai.velmor.app/WebKit"},
  };
  for (const auto& c : cases) {
    // environment takes its map by value, so both functions get their own copy of the row and
    // neither call can affect the other.
    auto folders = xdg_folders(environment(c.env), id);
    auto web_view = xdg_web_view_folders(environment(c.env), id);
    // Both results are dereferenced below, so the test has to stop here if either is empty.
    ASSERT_TRUE(folders && web_view) << c.name;
    EXPECT_EQ(folders->data_folder, c.data_folder) << c.name;
    EXPECT_EQ(web_view->data, c.web_view_data) << c.name;
    EXPECT_EQ(web_view->cache, c.web_view_cache) << c.name;
    // The purged folder is the engine's network cache inside the session's cache folder.
    EXPECT_EQ(folders->network_cache_folder, web_view->cache / "WebKitCache") << c.name;
    EXPECT_EQ(folders->legacy_login_agent_file, std::nullopt) << c.name;
  }
}

TEST(Folders, XdgDesktopFolders) {
  auto folders = xdg_folders(environment({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "/cfg"}}), id);
  ASSERT_TRUE(folders && folders->desktop);
  // XDG_CONFIG_HOME moves just the autostart folder and mimeapps.list; the other places stay under
  // HOME. The cache folder carries the id, whereas the installed program lies in a folder called
  // velmor.
  EXPECT_EQ(*folders->desktop, (DesktopFolders{.installed_program = "/home/ada/.local/share/velmor",
                                               .applications = "/home/ada/.local/share/applications",
                                               .icons = "/home/ada/.local/share/icons",
                                               .autostart = "/cfg/autostart",
                                               .default_handlers = "/cfg/mimeapps.list",
                                               .cache_folder = "/home/ada/.cache/ai.velmor.app"}));
  EXPECT_EQ(mac_folders(environment({{"HOME", "/Users/ada"}}), id)->desktop, std::nullopt);
}

TEST(Folders, WithoutHomeNoFolderIsKnown) {
  // The XDG variables alone are not enough: every place hangs off the home folder.
  for (const Variables& env : {Variables{}, Variables{{"HOME", ""}},
                               Variables{{"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"}}}) {
    // The map is sorted, so the label is the smallest key: the last set is reported as
    // XDG_CACHE_HOME, although XDG_DATA_HOME is written first.
    const std::string shown = env.empty() ? "no variables" : env.begin()->first;
    EXPECT_EQ(mac_folders(environment(env), id), std::nullopt) << shown;
    EXPECT_EQ(xdg_folders(environment(env), id), std::nullopt) << shown;
    EXPECT_EQ(xdg_web_view_folders(environment(env), id), std::nullopt) << shown;
  }
}

TEST(Folders, ProcessEnvironmentReadsTheVariables) {
  // The final 1 overwrites a value inherited from the caller's environment, so the result does not
  // depend on where the test is started.
  ASSERT_EQ(::setenv("VELMOR_FOLDERS_TEST", "/somewhere", 1), 0);
  ::unsetenv("VELMOR_FOLDERS_TEST_UNSET");
  const Environment env = process_environment();
  EXPECT_EQ(env("VELMOR_FOLDERS_TEST"), "/somewhere");
  // An unset variable has to come back as nullopt, the same contract as the map-backed lookup
  // above.
  EXPECT_EQ(env("VELMOR_FOLDERS_TEST_UNSET"), std::nullopt);
}

}  // namespace
}  // namespace velmor::platform
