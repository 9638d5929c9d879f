// Release archives written entry by entry (any path, any kind of entry, hostile ones
// included), bundles laid out on disk, and bundles compared by what they hold.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "platform/installed_layout.h"
#include "support/files.h"
#include "updates/administrator_install.h"
#include "updates/archive_unpack.h"
#include "updates/bundle_install.h"
#include "updates/release_folder.h"

namespace velmor::updates::testing {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

struct Entry {
  enum class Kind { file, folder, symlink, hardlink, fifo, device };
  Kind kind;
  std::string path;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0;    // 0: 0644 for files, 0755 for folders
  long mtime = 1700000000;
};

inline Entry file(std::string path, std::string content, unsigned mode = 0644) {
  return {Entry::Kind::file, std::move(path), std::move(content), mode};
}
inline Entry folder(std::string path, unsigned mode = 0755) { return {Entry::Kind::folder, std::move(path), "", mode}; }
inline Entry symlink(std::string path, std::string target) {
  return {Entry::Kind::symlink, std::move(path), std::move(target), 0777};
}
inline Entry hardlink(std::string path, std::string target) {
  return {Entry::Kind::hardlink, std::move(path), std::move(target), 0644};
}

enum class Compression { gzip, none };

// The entries as a tar archive (pax), gzip-compressed unless said otherwise.
inline std::vector<std::uint8_t> make_archive(const std::vector<Entry>& entries,
                                              Compression compression = Compression::gzip) {
  std::vector<std::uint8_t> out(4u << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  if (compression == Compression::gzip) {
    archive_write_add_filter_gzip(a);
    // No time in the gzip header: the same entries make the same bytes, whenever.
    archive_write_set_filter_option(a, "gzip", "timestamp", nullptr);
  }
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, e.mtime, 0);
    // By Entry::Kind: a hard link is a regular file's header that names its target.
    constexpr unsigned filetypes[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFREG, AE_IFIFO, AE_IFCHR};
    archive_entry_set_filetype(entry, filetypes[static_cast<int>(e.kind)]);
    if (e.kind == Entry::Kind::file) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    if (e.kind == Entry::Kind::symlink) archive_entry_set_symlink(entry, e.content.c_str());
    if (e.kind == Entry::Kind::hardlink) archive_entry_set_hardlink(entry, e.content.c_str());
    if (e.kind == Entry::Kind::device) archive_entry_set_rdev(entry, makedev(1, 3));
    const unsigned fallback = e.kind == Entry::Kind::folder ? 0755 : 0644;
    archive_entry_set_perm(entry, e.mode ? e.mode : fallback);
    archive_write_header(a, entry);
    if (e.kind == Entry::Kind::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

inline std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A bundle on disk: files by relative path, folders made as needed.
inline void write_bundle(const fs::path& root, const std::map<std::string, std::string>& files) {
  fs::create_directories(root);
  for (const auto& [relative, content] : files) write_file(root / relative, content);
}

// The program's place and the marker of an installed Linux layout, for trees of tests.
inline const std::string layout_program = "bin/velmor";
inline const std::string layout_marker_file{platform::layout_marker};

using Files = std::map<std::string, std::string>;

// The list of a release's files as the build writes it: every path of `files`, the
// folders above them (with a "/" at the end), and the list itself at `list_path`.
inline std::string file_list_for(const Files& files, const std::string& list_path) {
  std::set<std::string> listed;
  auto add = [&listed](const std::string& path) {
    listed.insert(path);
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      listed.insert(path.substr(0, slash + 1));
    }
  };
  add(list_path);
  for (const auto& [path, content] : files) add(path);
  std::string text = "# the release's files\n";
  for (const auto& path : listed) text += path + "\n";
  return text;
}

// A release of `shape` at `version`, with what the install's checks ask of one: the
// program (its bytes `program`), on Linux the marker, the web-process extension and the AppStream
// file, on macOS the Info.plist, and the list of its files. `extra` files are added
// before the list is made.
inline Files release_files(InstalledShape shape, const std::string& version, const std::string& program = "program",
                           const Files& extra = {}) {
  Files files = extra;
  if (shape == InstalledShape::linux_layout) {
    files[layout_program] = program;
    files[layout_marker_file] = "ai.velmor.app\n";
    files[std::string(platform::layout_web_extension)] = "web extension";
    files["share/metainfo/ai.velmor.app.metainfo.xml"] =
        "<component>\n  <releases>\n    <release version=\"" + version + "\" date=\"2025-01-01\"/>\n  </releases>\n</component>\n";
  } else {
    files["Contents/MacOS/velmor"] = program;
    files["Contents/Info.plist"] =
        "<plist version=\"1.0\"><dict>\n<key>CFBundleShortVersionString</key>\n<string>" + version +
        "</string>\n</dict></plist>\n";
  }
  const std::string list{file_list_path(shape)};
  files[list] = file_list_for(files, list);
  return files;
}

// `files` as the entries of a release archive under the folder `top`: each folder before
// what it holds, programs (in bin/ or MacOS/) executable.
inline std::vector<Entry> release_entries(const std::string& top, const Files& files) {
  std::set<std::string> folders{""};
  for (const auto& [path, content] : files) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash + 1));
    }
  }
  std::vector<Entry> entries;
  for (const auto& f : folders) entries.push_back(folder(top + "/" + f));
  for (const auto& [path, content] : files) {
    const bool program = path.starts_with("bin/") || path.starts_with("Contents/MacOS/");
    entries.push_back(file(top + "/" + path, content, program ? 0755 : 0644));
  }
  return entries;
}

// What the update helper does once approved, as far as the tests' own folders go: the
// archive it is handed, unpacked in the place of the installed folder (its checks as
// root are administrator_install_test.cpp's).
inline Status install_as_the_helper_would(const platform::PrivilegedCommand& command) {
  const std::vector<std::string_view> arguments(command.arguments.begin(), command.arguments.end());
  const auto request = read_administrator_install(arguments);
  if (!request) return fail("not the update helper's arguments");
  const std::string archive_text = read_file(request->archive);
  const std::vector<std::uint8_t> archive(archive_text.begin(), archive_text.end());
  fs::remove_all(request->installed);
  fs::create_directory(request->installed);
  if (!unpack_bundle_archive(archive, request->installed)) return fail("not unpacked");
  return Status();
}

// The running program as the install sees it: the file at `program`, as it is now.
inline RunningFile running_from(const fs::path& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return RunningFile{program, std::nullopt};
  return RunningFile{program, platform::FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                                     static_cast<std::uint64_t>(st.st_ino)}};
}

// What a tree holds, path by path: "file 644 <bytes>", "folder 755", "link <target>".
// Names of the tree itself do not count, so two bundles compare by content.
inline std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::ostringstream mode;
    mode << std::oct << (st.st_mode & 07777);
    const std::string relative = it->path().lexically_relative(root).string();
    if (S_ISLNK(st.st_mode)) {
      out[relative] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[relative] = "folder " + mode.str();
    } else {
      out[relative] = "file " + mode.str() + " " + read_file(it->path());
    }
  }
  return out;
}

// The id of a process that has ended (and been reaped).
inline pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// What a test asks the moves to fail at.
struct MoveFailures {
  MoveFailures(std::optional<std::errc> exchange_error = std::nullopt, std::map<int, std::errc> rename_errors = {},
               bool writable = true)
      : exchange_error(exchange_error), rename_errors(std::move(rename_errors)), writable(writable) {}

  std::optional<std::errc> exchange_error;
  std::map<int, std::errc> rename_errors;  // by the rename's number, from 0
  bool writable;                           // the bundle's folder, to this process
};

// The real moves, except for the failures a test asks for.
class ScriptedMoves final : public BundleMoves, public MoveFailures {
 public:
  ScriptedMoves() = default;
  explicit ScriptedMoves(MoveFailures failures) : MoveFailures(std::move(failures)) {}

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    const int n = renames_++;
    if (auto it = rename_errors.find(n); it != rename_errors.end()) return std::make_error_code(it->second);
    return system_moves().rename(from, to);
  }
  std::error_code exchange(const fs::path& a, const fs::path& b) override {
    if (exchange_error) return std::make_error_code(*exchange_error);
    return system_moves().exchange(a, b);
  }
  bool may_write(const fs::path&) override { return writable; }

 private:
  int renames_ = 0;
};

}  // namespace velmor::updates::testing
