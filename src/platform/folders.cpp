#include "platform/folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

// An empty HOME is no home: joined with relative names it would point into whatever
// folder the process was started in.
std::optional<fs::path> home_folder(const Environment& env) {
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

// An XDG base folder: the variable when it holds an absolute path (the convention
// ignores relative ones), else its default under HOME.
fs::path xdg_base(const Environment& env, std::string_view variable, const fs::path& home,
                  const char* default_under_home) {
  if (auto value = env(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
  return home / default_under_home;
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::optional<Folders> mac_folders(const Environment& env, std::string_view identifier) {
  auto home = home_folder(env);
  if (!home) return std::nullopt;
  const fs::path library = *home / "Library";
  return Folders{
      .data_folder = library / "Application Support" / identifier,
      .network_cache_folder = library / "Caches" / identifier / "WebKit/NetworkCache",
      // Written by releases that opened at login through launchd rather than the
      // system's login items.
      .legacy_login_agent_file = library / "LaunchAgents/Velmor.plist",
      .desktop = std::nullopt,
      .downloads_folder = *home / "Downloads",
  };
}

namespace {

// The XDG base folders, and the identifier's own folders under the data and cache bases.
struct XdgFolders {
  fs::path data_base;
  fs::path config_base;
  fs::path data;
  fs::path cache;
};

std::optional<XdgFolders> xdg_own_folders(const Environment& env, std::string_view identifier) {
  auto home = home_folder(env);
  if (!home) return std::nullopt;
  const fs::path data_base = xdg_base(env, "XDG_DATA_HOME", *home, ".local/share");
  return XdgFolders{data_base, xdg_base(env, "XDG_CONFIG_HOME", *home, ".config"), data_base / identifier,
                    xdg_base(env, "XDG_CACHE_HOME", *home, ".cache") / identifier};
}

// The desktop's Downloads folder as xdg-user-dirs records it: the XDG_DOWNLOAD_DIR line
// of $XDG_CONFIG_HOME/user-dirs.dirs, a quoted absolute path or one that starts with
// "$HOME/"; ~/Downloads when there is none.
fs::path xdg_downloads_folder(const Environment& env, const fs::path& home) {
  std::ifstream file(xdg_base(env, "XDG_CONFIG_HOME", home, ".config") / "user-dirs.dirs");
  const std::string key = "XDG_DOWNLOAD_DIR=\"";
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (fs::path(value).is_absolute()) return fs::path(value);
  }
  return home / "Downloads";
}

}  // namespace

std::optional<WebViewFolders> xdg_web_view_folders(const Environment& env, std::string_view identifier) {
  auto own = xdg_own_folders(env, identifier);
  if (!own) return std::nullopt;
  // The engine's files apart from the program's own markers.
  return WebViewFolders{.data = own->data / "WebKit", .cache = own->cache / "WebKit"};
}

std::optional<Folders> xdg_folders(const Environment& env, std::string_view identifier) {
  auto own = xdg_own_folders(env, identifier);
  auto web_view = xdg_web_view_folders(env, identifier);
  if (!own || !web_view) return std::nullopt;
  return Folders{
      .data_folder = own->data,
      // WebKitGTK keeps its network cache in this folder of the session's cache folder
      // (records and blobs under a "Version N" folder that changes with the engine).
      .network_cache_folder = web_view->cache / "WebKitCache",
      // No Linux release opened at login any other way than the autostart entry of the
      // login-item service, which must stay.
      .legacy_login_agent_file = std::nullopt,
      .desktop =
          DesktopFolders{
              // Beside the user's data folder, not in it: an uninstall removes the one
              // and keeps the other.
              .installed_program = own->data_base / "velmor",
              .applications = own->data_base / "applications",
              .icons = own->data_base / "icons",
              .autostart = own->config_base / "autostart",
              .default_handlers = own->config_base / "mimeapps.list",
              .cache_folder = own->cache,
          },
      .downloads_folder = xdg_downloads_folder(env, *home_folder(env)),
  };
}

}  // namespace velmor::platform
