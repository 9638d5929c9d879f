// The installed layout of the Linux build: one relocatable folder that holds the program
// and everything the desktop needs from it. The build makes it (cmake/linux_layout.cmake),
// `velmor --install` copies it into the user's folders, and an update replaces it whole.
//
//   <root>/bin/velmor
//   <root>/lib/velmor/                    the web-process extension, the update helper
//   <root>/share/applications/<id>.desktop   the desktop entry's template
//   <root>/share/icons/hicolor/<N>x<N>/apps/<id>.png
//   <root>/share/metainfo/<id>.metainfo.xml
//   <root>/share/velmor/layout            the marker
//   <root>/share/velmor/files             the list of every file and folder of the release
//
// The marker says that the folder is an installed Velmor: a folder like /usr has
// bin/velmor too, and must never be replaced or removed as if it were one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

// Relative to the layout's root. Only the marker's being a regular file counts; its
// content names the application for a person who finds it.
inline constexpr std::string_view layout_marker = "share/velmor/layout";
inline constexpr std::string_view layout_bin_folder = "bin";
// The release's own list of its files (updates/release_folder.h): an update replaces the
// folder only while it holds nothing else.
inline constexpr std::string_view layout_file_list = "share/velmor/files";
// The web-process extension, without which no page can call the program.
inline constexpr std::string_view layout_web_extension = "lib/velmor/libvelmor-page-bridge.so";
// What an administrator's approval runs to update the layout where the user may not
// write (updates/administrator_install.h).
inline constexpr std::string_view layout_update_helper = "lib/velmor/velmor-update-helper";

// Whether `root` is the root of an installed layout: it carries the marker and a bin folder.
inline bool is_layout_root(const std::filesystem::path& root) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(root / layout_marker, ec)) &&
         std::filesystem::is_directory(std::filesystem::symlink_status(root / layout_bin_folder, ec));
}

// The root of the installed layout that holds `executable` as <root>/bin/<name>, or
// nullopt when it does not lie in one. (Alone it says nothing of whether it is the
// running program's file: the update install checks that too.)
inline std::optional<std::filesystem::path> layout_root_of(const std::filesystem::path& executable) {
  if (executable.parent_path().filename() != layout_bin_folder) return std::nullopt;
  std::filesystem::path root = executable.parent_path().parent_path();
  if (root.empty() || !is_layout_root(root)) return std::nullopt;
  return root;
}

// The desktop entry's template and the icons inside a layout, for the application `id`.
inline std::filesystem::path layout_desktop_entry(const std::filesystem::path& root, std::string_view id) {
  return root / "share/applications" / (std::string(id) + ".desktop");
}
inline std::filesystem::path layout_icon_theme(const std::filesystem::path& root) { return root / "share/icons/hicolor"; }

}  // namespace velmor::platform
