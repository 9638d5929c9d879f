// Where the program keeps its per-user files and where its web view keeps its network
// cache, by each desktop's own conventions. The rules that use these places (the cache
// purge, the login-item markers) are the same on every desktop; only the places differ.
// Everything is derived from the user's home folder and the application identifier, so
// a missing HOME means no place is known and nothing is touched.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

// Where a freedesktop desktop looks for what an installed program gives it, and where a
// per-user installation goes. Only the XDG desktops have these; macOS reads them from
// the application bundle.
struct DesktopFolders {
  // The installed program: the layout that `velmor --install` copies there.
  std::filesystem::path installed_program;
  // Desktop entries ($XDG_DATA_HOME/applications), icon themes ($XDG_DATA_HOME/icons).
  std::filesystem::path applications;
  std::filesystem::path icons;
  // Autostart entries ($XDG_CONFIG_HOME/autostart): the login item lives there.
  std::filesystem::path autostart;
  // The per-user file of default handlers ($XDG_CONFIG_HOME/mimeapps.list).
  std::filesystem::path default_handlers;
  // The program's per-user caches ($XDG_CACHE_HOME/<id>), the user's data like the
  // data folder: an uninstall keeps both unless asked.
  std::filesystem::path cache_folder;
  friend bool operator==(const DesktopFolders&, const DesktopFolders&) = default;
};

struct Folders {
  // The program's own per-user files (markers).
  std::filesystem::path data_folder;
  // The web view's network cache, which start-up purges when a build's marker is new.
  std::filesystem::path network_cache_folder;
  // A login-agent file that an earlier release wrote and every start removes; nullopt
  // on a desktop where no release ever wrote one.
  std::optional<std::filesystem::path> legacy_login_agent_file;
  // nullopt where the system finds an installed program's parts by itself (macOS).
  std::optional<DesktopFolders> desktop;
  // The user's Downloads folder, where a download is first proposed to go.
  std::filesystem::path downloads_folder;
  friend bool operator==(const Folders&, const Folders&) = default;
};

// One environment variable's value; nullopt when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

// macOS: under the Library folder in HOME. nullopt when HOME is unset.
std::optional<Folders> mac_folders(const Environment& env, std::string_view identifier);

// Linux: where the WebKitGTK network session keeps website data and caches. The backend
// creates its session with these, so the network cache's place is known exactly rather
// than left to the engine's defaults (which follow the program name).
struct WebViewFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};
std::optional<WebViewFolders> xdg_web_view_folders(const Environment& env, std::string_view identifier);

// Linux: the XDG base folders ($XDG_DATA_HOME, else ~/.local/share; $XDG_CACHE_HOME,
// else ~/.cache; $XDG_CONFIG_HOME, else ~/.config) joined with the identifier, and the
// desktop's folders; the installed program is $XDG_DATA_HOME/velmor; the Downloads
// folder that $XDG_CONFIG_HOME/user-dirs.dirs names (else ~/Downloads). nullopt when HOME
// is unset.
std::optional<Folders> xdg_folders(const Environment& env, std::string_view identifier);

}  // namespace velmor::platform
