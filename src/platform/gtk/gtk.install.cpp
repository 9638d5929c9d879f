#include "platform/gtk/gtk.install.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/gtk/gtk.desktop_entry.h"
#include "platform/gtk/gtk.util.h"
#include "platform/installed_layout.h"

namespace velmor::gtk {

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

// Removes `folder` and the folders above it up to `stop` (not included) while they are
// empty: what an install made and nothing else holds.
void remove_empty_folders(fs::path folder, const fs::path& stop) {
  std::error_code ec;
  while (!folder.empty() && folder != stop && folder.has_relative_path() && fs::is_empty(folder, ec) && !ec) {
    if (!fs::remove(folder, ec) || ec) return;
    folder = folder.parent_path();
  }
}

// Swaps what `a` and `b` name in one step; the file system's error where it cannot.
std::error_code exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  return {errno, std::generic_category()};
}

// A copy of the layout at `source` in the place of `destination`, which is either absent
// or an earlier installation: the copy is made whole beside it first, so that a failure
// or a kill never leaves half a program at the installed place.
Status put_layout_in_place(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  const fs::path parent = destination.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return unexpected(file_error("cannot install into", parent, ec));
  if (fs::exists(fs::symlink_status(destination, ec)) && !platform::is_layout_root(destination)) {
    return fail(destination.string() + " exists and is not an installed Velmor: it is left alone");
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
  if (fs::exists(fs::symlink_status(destination, ec))) {
    if (const std::error_code swapped = exchange(staged, destination)) {
      // No swap on this file system: the earlier installation moves aside first.
      const fs::path aside = staged.string() + ".old";
      if (::rename(destination.c_str(), aside.c_str()) != 0) {
        const std::error_code moved{errno, std::generic_category()};
        discard();
        return unexpected(file_error("cannot replace", destination, moved));
      }
      if (::rename(staged.c_str(), destination.c_str()) != 0) {
        const std::error_code moved{errno, std::generic_category()};
        (void)::rename(aside.c_str(), destination.c_str());
        discard();
        return unexpected(file_error("cannot replace", destination, moved));
      }
      fs::remove_all(aside, ec);
      return {};
    }
    discard();  // the earlier installation, swapped out
    return {};
  }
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

fs::path icon_theme(const Installation& installation) { return installation.folders.icons / "hicolor"; }

Status copy_icons(const fs::path& layout, const Installation& installation, std::size_t& copied) {
  for (const auto& size : icon_sizes(layout, installation)) {
    const fs::path from = platform::layout_icon_theme(layout) / size / "apps" / icon_name(installation);
    const fs::path to = icon_theme(installation) / size / "apps" / icon_name(installation);
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return unexpected(file_error("cannot write", to, ec));
    ++copied;
  }
  return {};
}

std::size_t remove_icons(const Installation& installation) {
  std::size_t removed = 0;
  std::error_code ec;
  std::vector<fs::path> sizes;
  for (const auto& size : fs::directory_iterator(icon_theme(installation), ec)) sizes.push_back(size.path());
  for (const auto& size : sizes) {
    if (fs::remove(size / "apps" / icon_name(installation), ec)) ++removed;
    remove_empty_folders(size / "apps", installation.folders.icons.parent_path());
  }
  return removed;
}

Status remove_file(const fs::path& path, bool& removed) {
  std::error_code ec;
  removed = fs::remove(path, ec);
  if (ec) return unexpected(file_error("cannot remove", path, ec));
  return {};
}

Status remove_folder(const fs::path& path, bool& removed) {
  std::error_code ec;
  removed = fs::remove_all(path, ec) > 0;
  if (ec) return unexpected(file_error("cannot remove", path, ec));
  return {};
}

// The desktop's own cache of the entries' types, in the entries' folder; when no entry
// is left in it, the cache goes too, and the folder if nothing else is there.
void refresh_desktop_database(const Installation& installation) {
  const fs::path& applications = installation.folders.applications;
  if (installation.run_desktop_tools) run_desktop_tool({"update-desktop-database", applications.string()});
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

}  // namespace

expected<std::string, Error> install_program(const Installation& installation, const fs::path& running_executable) {
  const auto root = platform::layout_root_of(running_executable);
  if (!root) {
    return fail("--install works from an unpacked release: " + running_executable.string() +
                " is not in one (a folder with bin/ and " + std::string(platform::layout_marker) + ")");
  }
  const fs::path& source = *root;
  if (auto s = refuse_while_running(installation, "install"); !s) return unexpected(std::move(s).error());
  const fs::path& installed = installation.folders.installed_program;
  std::error_code ec;
  const bool in_place = fs::equivalent(source, installed, ec);
  if (!in_place) {
    if (auto s = put_layout_in_place(source, installed); !s) return unexpected(std::move(s).error());
  }
  const fs::path program = installed / platform::layout_bin_folder / running_executable.filename();
  const fs::path entry = installation.folders.applications / entry_name(installation);
  if (auto s = write_application_entry(platform::layout_desktop_entry(installed, installation.application_id), entry,
                                       program);
      !s) {
    return unexpected(std::move(s).error());
  }
  // A start from the unpacked folder may have made the login item already: it must start
  // the installed program, not the folder the user may delete now.
  if (auto s = point_entry_at(installation.folders.autostart / entry_name(installation), program); !s) {
    return unexpected(std::move(s).error());
  }
  std::size_t icons = 0;
  if (auto s = copy_icons(installed, installation, icons); !s) return unexpected(std::move(s).error());
  if (installation.run_desktop_tools) {
    for (const auto& type : handled_types(installation)) run_desktop_tool({"xdg-mime", "default", entry_name(installation), type});
  }
  refresh_desktop_database(installation);
  return installation.name + " " + installation.version + (in_place ? " is installed in " : " installed in ") +
         installed.string() + ": desktop entry " + entry.string() + ", " + std::to_string(icons) +
         " icons, handler of " + schemes_text(installation) + " links";
}

expected<std::string, Error> uninstall_program(const Installation& installation, bool remove_data) {
  if (auto s = refuse_while_running(installation, "uninstall"); !s) return unexpected(std::move(s).error());
  const auto& folders = installation.folders;
  std::error_code ec;
  bool program_removed = false;
  if (fs::exists(fs::symlink_status(folders.installed_program, ec))) {
    if (!platform::is_layout_root(folders.installed_program)) {
      return fail(folders.installed_program.string() + " is not an installed Velmor: it is left alone");
    }
    if (auto s = remove_folder(folders.installed_program, program_removed); !s) return unexpected(std::move(s).error());
  }
  bool entry_removed = false, autostart_removed = false;
  if (auto s = remove_file(folders.applications / entry_name(installation), entry_removed); !s) {
    return unexpected(std::move(s).error());
  }
  if (auto s = remove_file(folders.autostart / entry_name(installation), autostart_removed); !s) {
    return unexpected(std::move(s).error());
  }
  remove_empty_folders(folders.autostart, folders.autostart.parent_path());
  const std::size_t icons = remove_icons(installation);
  if (auto s = forget_default_handler(folders.default_handlers, entry_name(installation), handled_types(installation));
      !s) {
    return unexpected(std::move(s).error());
  }
  refresh_desktop_database(installation);

  std::string data;
  if (remove_data) {
    bool removed = false;
    for (const auto& folder : {installation.data_folder, folders.cache_folder}) {
      if (auto s = remove_folder(folder, removed); !s) return unexpected(std::move(s).error());
    }
    data = "; removed the user's data (" + installation.data_folder.string() + ", " + folders.cache_folder.string() + ")";
  } else {
    data = "; kept the user's data (" + installation.data_folder.string() + ", " + folders.cache_folder.string() + ")";
  }
  const bool anything = program_removed || entry_removed || autostart_removed || icons > 0;
  return (anything ? installation.name + " removed from " + folders.installed_program.string() +
                         " with its desktop entry, " + std::to_string(icons) + " icons" +
                         (autostart_removed ? ", autostart entry" : "") + " and handler of " +
                         schemes_text(installation) + " links"
                   : installation.name + " is not installed in " + folders.installed_program.string() +
                         ": nothing to remove") +
         data;
}

bool application_runs(const std::string& application_id) {
  GErrorPtr error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus) return false;  // no session bus: no copy of ours can be registered on one
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", application_id.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace velmor::gtk
