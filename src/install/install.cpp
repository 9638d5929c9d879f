#include "install/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/error.h"
#include "install/desktop_entry.h"
#include "install/user_files.h"
#include "platform/installed_layout.h"

namespace velmor::install {

namespace fs = std::filesystem;

namespace {

Error file_error(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Error{what + " " + path.string() + ": " + ec.message()};
}

std::string entry_name(const Installation& installation) { return installation.application_id + ".desktop"; }
std::string icon_name(const Installation& installation) { return installation.application_id + ".png"; }

std::vector<std::string> handled_types(const Installation& installation) {
  std::vector<std::string> types;
  for (const auto& scheme : installation.schemes) types.push_back("x-scheme-handler/" + scheme);
  return types;
}

std::string schemes_text(const Installation& installation) {
  std::string text;
  for (const auto& scheme : installation.schemes) text += (text.empty() ? "" : ", ") + scheme + ":";
  return text;
}

// Swaps what `a` and `b` name in one step; the file system's error where it cannot.
std::error_code exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  return {errno, std::generic_category()};
}

// Puts the whole copy `staged` where the earlier installation `destination` is: both
// swapped in one step or, on a file system that cannot swap, the earlier one moved aside
// first and put back when the copy cannot follow. `staged` is gone either way.
Status replace_installation(const fs::path& staged, const fs::path& destination) {
  std::error_code ec;
  if (!exchange(staged, destination)) {
    fs::remove_all(staged, ec);  // the earlier installation, swapped out
    return {};
  }
  const fs::path aside = staged.string() + ".old";
  if (::rename(destination.c_str(), aside.c_str()) != 0) {
    const std::error_code moved{errno, std::generic_category()};
    fs::remove_all(staged, ec);
    return unexpected(file_error("cannot replace", destination, moved));
  }
  if (::rename(staged.c_str(), destination.c_str()) != 0) {
    const std::error_code moved{errno, std::generic_category()};
    (void)::rename(aside.c_str(), destination.c_str());
    fs::remove_all(staged, ec);
    return unexpected(file_error("cannot replace", destination, moved));
  }
  fs::remove_all(aside, ec);
  return {};
}

// A copy of the layout at `source` in the place of `destination`, which is either absent
// or an earlier installation: the copy is made whole beside it first, so that a failure
// or a kill never leaves half a program at the installed place.
Status put_layout_in_place(const fs::path& source, const fs::path& destination, const std::string& name) {
  std::error_code ec;
  const fs::path parent = destination.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return unexpected(file_error("cannot install into", parent, ec));
  if (fs::exists(fs::symlink_status(destination, ec)) && !platform::is_layout_root(destination)) {
    return fail(destination.string() + " exists and is not an installed " + name + ": it is left alone");
  }
  std::string pattern = (parent / ".velmor-install-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    return unexpected(file_error("cannot install into", parent, {errno, std::generic_category()}));
  }
  const fs::path staged(pattern);
  const auto discard = [&staged] {
    std::error_code ignored;
    fs::remove_all(staged, ignored);
  };
  fs::copy(source, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    discard();
    return unexpected(file_error("cannot copy the program to", staged, ec));
  }
  // mkdtemp made the folder for its owner alone; the layout's own folders are readable.
  fs::permissions(staged, fs::status(source, ec).permissions(), ec);
  if (fs::exists(fs::symlink_status(destination, ec))) return replace_installation(staged, destination);
  if (::rename(staged.c_str(), destination.c_str()) != 0) {
    const std::error_code moved{errno, std::generic_category()};
    discard();
    return unexpected(file_error("cannot install into", destination, moved));
  }
  return {};
}

// The icons of the layout's hicolor theme, by size folder ("48x48").
std::vector<std::string> icon_sizes(const fs::path& layout, const Installation& installation) {
  std::vector<std::string> sizes;
  std::error_code ec;
  for (const auto& size : fs::directory_iterator(platform::layout_icon_theme(layout), ec)) {
    if (fs::is_regular_file(size.path() / "apps" / icon_name(installation), ec)) sizes.push_back(size.path().filename());
  }
  return sizes;
}

std::string joined(const std::vector<std::string>& items, const char* last_separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == items.size() ? last_separator : ", ") + items[i];
  }
  return text;
}

// The icons go into hicolor/<size>/apps below the user's icons folder, folders the
// install makes and that are nobody else's: one that is a link (or not a folder) would
// have the icon written wherever it leads. Checked before anything changes.
Status check_icon_folders(const fs::path& layout, const Installation& installation) {
  const auto refuse = [](const Error& what) {
    return fail(what.message + ": the icons go into folders of their own; move it away, then install again");
  };
  VELMOR_TRY(const Folder icons, Folder::open_base(installation.folders.icons, false));
  if (!icons) return {};
  auto theme = icons.open_own("hicolor", false);
  if (!theme) return refuse(theme.error());
  if (!*theme) return {};
  for (const auto& size : icon_sizes(layout, installation)) {
    auto size_folder = theme->open_own(size, false);
    if (!size_folder) return refuse(size_folder.error());
    if (!*size_folder) continue;
    if (auto apps = size_folder->open_own("apps", false); !apps) return refuse(apps.error());
  }
  return {};
}

// Each icon put into the user's hicolor theme as a fresh file renamed into place, in
// folders opened one by one without following a link.
Status copy_icons(const fs::path& layout, const Installation& installation, std::size_t& copied) {
  VELMOR_TRY(const Folder icons, Folder::open_base(installation.folders.icons, true));
  VELMOR_TRY(const Folder theme, icons.open_own("hicolor", true));
  for (const auto& size : icon_sizes(layout, installation)) {
    const fs::path from = platform::layout_icon_theme(layout) / size / "apps" / icon_name(installation);
    VELMOR_TRY(const FileContent image, read_file(from, true));
    VELMOR_TRY(const Folder size_folder, theme.open_own(size, true));
    VELMOR_TRY(const Folder apps, size_folder.open_own("apps", true));
    VELMOR_TRY_STATUS(apps.replace_file(icon_name(installation), image.text));
    ++copied;
  }
  return {};
}

// The program's icon in each size folder of the user's hicolor theme, removed where the
// folders on the way are real folders: through a link, an icon of that name is someone
// else's. A link in the icon's place is removed itself. The folders left empty go too.
std::size_t remove_icons(const Installation& installation, std::vector<std::string>& left_behind) {
  std::size_t removed = 0;
  auto icons = Folder::open_base(installation.folders.icons, false);
  if (!icons) {
    left_behind.push_back(icons.error().message);
    return 0;
  }
  if (!*icons || icons->kind("hicolor") != Folder::Kind::folder) return 0;
  auto theme = icons->open_own("hicolor", false);
  if (!theme || !*theme) {
    if (!theme) left_behind.push_back(theme.error().message);
    return 0;
  }
  for (const auto& size : theme->names()) {
    if (theme->kind(size) != Folder::Kind::folder) continue;
    auto size_folder = theme->open_own(size, false);
    if (!size_folder || !*size_folder || size_folder->kind("apps") != Folder::Kind::folder) continue;
    auto apps = size_folder->open_own("apps", false);
    if (!apps || !*apps) continue;
    auto gone = apps->remove_file(icon_name(installation));
    if (!gone) left_behind.push_back(gone.error().message);
    else if (*gone) ++removed;
    size_folder->remove_if_empty("apps");
    theme->remove_if_empty(size);
  }
  icons->remove_if_empty("hicolor");
  remove_empty_folders(installation.folders.icons, installation.folders.icons.parent_path());
  return removed;
}

// Removes the file or the link at `path` (never what a link names); false when there
// was none. A folder in its place is not ours and stays.
expected<bool, Error> remove_own_file(const fs::path& path) {
  VELMOR_TRY(const Folder folder, Folder::open_base(path.parent_path(), false));
  if (!folder) return false;
  return folder.remove_file(path.filename());
}

// Removes `folder` whole, or the link in its place; true when it is gone.
bool remove_folder(const fs::path& folder, std::vector<std::string>& left_behind) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) left_behind.push_back(file_error("cannot remove", folder, ec).message);
  return !ec;
}

void run_tool(const Installation& installation, std::vector<std::string> command) {
  if (installation.run_desktop_tool) installation.run_desktop_tool(std::move(command));
}

// The desktop's own cache of the entries' types, in the entries' folder; when no entry
// is left in it, the cache goes too, and the folder if nothing else is there.
void refresh_desktop_database(const Installation& installation) {
  const fs::path& applications = installation.folders.applications;
  run_tool(installation, {"update-desktop-database", applications.string()});
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(applications, ec)) {
    if (entry.path().extension() == ".desktop") return;
  }
  fs::remove(applications / "mimeinfo.cache", ec);
  remove_empty_folders(applications, applications.parent_path());
}

Status refuse_while_running(const Installation& installation, const char* what) {
  if (!installation.another_copy_runs) return {};
  return fail(installation.name + " is running: quit it first, then " + what + " again");
}

// What an uninstall did with the program and its desktop files.
std::string uninstall_summary(const Installation& installation, bool anything, bool program_stays,
                              const std::vector<std::string>& removed) {
  const std::string place = installation.folders.installed_program.string();
  if (!anything) return installation.name + " is not installed in " + place + ": nothing to remove";
  if (program_stays) return installation.name + " is still in " + place + "; removed " + joined(removed, " and ");
  return installation.name + " removed from " + place + " with " + joined(removed, " and ");
}

// The user's data and cache: kept unless asked; asked, each is removed whole or what
// stays is told in `left_behind`.
std::string user_data_summary(const Installation& installation, bool remove_data,
                              std::vector<std::string>& left_behind) {
  std::vector<std::string> data;
  for (const auto& folder : {installation.data_folder, installation.folders.cache_folder}) {
    if (!remove_data || remove_folder(folder, left_behind)) data.push_back(folder.string());
  }
  if (!remove_data) return "; kept the user's data (" + joined(data, ", ") + ")";
  if (!data.empty()) return "; removed the user's data (" + joined(data, ", ") + ")";
  return "; the user's data could not be removed";
}


}  // namespace

expected<std::string, Error> install_program(const Installation& installation, const fs::path& running_executable) {
  const auto root = platform::layout_root_of(running_executable);
  if (!root) {
    return fail("--install works from an unpacked release: " + running_executable.string() +
                " is not in one (a folder with bin/ and " + std::string(platform::layout_marker) + ")");
  }
  const fs::path& source = *root;
  VELMOR_TRY_STATUS(refuse_while_running(installation, "install"));
  VELMOR_TRY_STATUS(check_icon_folders(source, installation));
  const fs::path& installed = installation.folders.installed_program;
  std::error_code ec;
  const bool in_place = fs::equivalent(source, installed, ec);
  if (!in_place) VELMOR_TRY_STATUS(put_layout_in_place(source, installed, installation.name));
  const fs::path program = installed / platform::layout_bin_folder / running_executable.filename();
  const fs::path entry = installation.folders.applications / entry_name(installation);
  const fs::path entry_template = platform::layout_desktop_entry(installed, installation.application_id);
  VELMOR_TRY_STATUS(write_application_entry(installation.read_key_file, entry_template, entry, program));
  // A start from the unpacked folder may have made the login item already: it must start
  // the installed program, not the folder the user may delete now. The icons are named
  // by the application id.
  const fs::path login_item = installation.folders.autostart / entry_name(installation);
  VELMOR_TRY_STATUS(point_entry_at(installation.read_key_file, login_item, program, installation.application_id));
  std::size_t icons = 0;
  VELMOR_TRY_STATUS(copy_icons(installed, installation, icons));
  for (const auto& type : handled_types(installation)) {
    run_tool(installation, {"xdg-mime", "default", entry_name(installation), type});
  }
  refresh_desktop_database(installation);
  return installation.name + " " + installation.version + (in_place ? " is installed in " : " installed in ") +
         installed.string() + ": desktop entry " + entry.string() + ", " + std::to_string(icons) +
         " icons, handler of " + schemes_text(installation) + " links";
}

expected<Uninstalled, Error> uninstall_program(const Installation& installation, bool remove_data) {
  VELMOR_TRY_STATUS(refuse_while_running(installation, "uninstall"));
  const auto& folders = installation.folders;
  std::error_code ec;
  const bool program_there = fs::exists(fs::symlink_status(folders.installed_program, ec));
  if (program_there && !platform::is_layout_root(folders.installed_program)) {
    return fail(folders.installed_program.string() + " is not an installed " + installation.name +
                ": it is left alone");
  }
  // From here on, a step that fails is told and the next one still runs: a desktop entry
  // that stays, or a default handler file that cannot be read, never keeps the rest (the
  // user's data with --remove-data) in place.
  Uninstalled done;
  const bool program_removed = program_there && remove_folder(folders.installed_program, done.left_behind);
  const auto remove_entry = [&done](const fs::path& path) {
    auto removed = remove_own_file(path);
    if (!removed) done.left_behind.push_back(removed.error().message);
    return removed && *removed;
  };
  const bool entry_removed = remove_entry(folders.applications / entry_name(installation));
  const bool autostart_removed = remove_entry(folders.autostart / entry_name(installation));
  remove_empty_folders(folders.autostart, folders.autostart.parent_path());
  const std::size_t icons = remove_icons(installation, done.left_behind);
  const auto handler = forget_default_handler(installation.read_key_file, folders.default_handlers,
                                              entry_name(installation), handled_types(installation));
  if (!handler) {
    done.warnings.push_back(handler.error().message + "; a handler of " + schemes_text(installation) +
                            " links it names stays, and starts nothing without the entry");
  }
  refresh_desktop_database(installation);

  std::vector<std::string> removed;
  if (entry_removed) removed.push_back("its desktop entry");
  removed.push_back(std::to_string(icons) + " icons");
  if (autostart_removed) removed.push_back("autostart entry");
  if (handler) removed.push_back("handler of " + schemes_text(installation) + " links");
  const bool anything = program_there || entry_removed || autostart_removed || icons > 0;
  done.summary = uninstall_summary(installation, anything, program_there && !program_removed, removed) +
                 user_data_summary(installation, remove_data, done.left_behind);
  return done;
}

}  // namespace velmor::install
