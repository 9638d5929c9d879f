/*
 * Packs a bundle folder into a gzip-compressed tar archive and keeps it only if it can be unpacked
 * again. The walk over the folder feeds one entry at a time to the archive writer: metadata is
 * normalised first, then the header goes out, then the contents of a regular file. Once the
 * archive is closed, it is read back from disk and handed to the updater's unpacking code in a
 * temporary folder. Failures come back as text in the returned expected, which callers must check.
 */
#include "bundle_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "updates/archive_unpack.h"

namespace velmor::release {
namespace {

// Freeing a write handle also closes an archive left open by an early return, but its result is
// dropped here, so the success path closes explicitly.
struct WriterDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct DiskDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Call this while the handle is still alive and before using it again, because libarchive owns the
// text; the returned string is a copy.
std::string archive_text(struct archive* a, const std::string& what) {
  const char* text = archive_error_string(a);
  return what + ": " + (text ? text : "unknown error");
}

expected<void, std::string> copy_file_data(struct archive* out, const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected("cannot read " + std::string(path));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return unexpected("cannot read " + std::string(path));
    }
    if (n == 0) break;
    // Anything but the full count is a failure, including a short write when the file has outgrown
    // the size in its header.
    if (archive_write_data(out, buffer, static_cast<size_t>(n)) != n) {
      ::close(fd);
      return unexpected(archive_text(out, "cannot write the archive"));
    }
  }
  ::close(fd);
  return {};
}

// Unpacks `archive` as the updater would, into a folder of its own that goes again.
expected<void, std::string> trial_unpack(const std::filesystem::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in && !in.eof()) return unexpected("cannot read " + archive.string());
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "velmor-release-trial-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so from here on pattern holds the real folder
  // name.
  if (!::mkdtemp(pattern.data())) return unexpected(std::string("cannot make a trial folder: ") + std::strerror(errno));
  // The result is held until the cleanup below is done, so a failed unpack leaves by the same
  // path.
  auto unpacked = updates::unpack_bundle_archive(bytes, pattern);
  // Unpacked folders may have lost their write bits; give them back to remove them.
  for (auto it = std::filesystem::recursive_directory_iterator(pattern, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the second test a link could change permissions on a
    // folder outside the trial folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(pattern, ec);
  if (!unpacked) return unexpected(unpacked.error().message);
  return {};
}

}  // namespace

expected<void, std::string> pack_bundle(const std::filesystem::path& bundle, const std::filesystem::path& output) {
  std::error_code ec;
  if (!std::filesystem::is_directory(bundle, ec)) return unexpected(bundle.string() + " is not a folder");
  // A trailing slash survives normalisation as an empty filename: "/a/Foo/" takes its name from
  // the parent path "/a/Foo", giving "Foo". The root folder yields no name and is refused.
  const std::filesystem::path folder = std::filesystem::absolute(bundle, ec).lexically_normal();
  const std::filesystem::path name = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
  const std::filesystem::path source = folder.has_filename() ? folder : folder.parent_path();
  if (name.empty()) return unexpected(bundle.string() + " has no name to put at the top of the archive");

  std::unique_ptr<struct archive, WriterDeleter> out(archive_write_new());
  if (archive_write_add_filter_gzip(out.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(out.get()) != ARCHIVE_OK ||
      archive_write_open_filename(out.get(), output.c_str()) != ARCHIVE_OK) {
    return unexpected(archive_text(out.get(), "cannot create " + output.string()));
  }
  std::unique_ptr<struct archive, DiskDeleter> disk(archive_read_disk_new());
  // Links are stored as links instead of being followed to their targets.
  archive_read_disk_set_symlink_physical(disk.get());
  if (archive_read_disk_open(disk.get(), source.c_str()) != ARCHIVE_OK) {
    return unexpected(archive_text(disk.get(), "cannot read " + source.string()));
  }
  for (;;) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    const int status = archive_read_next_header2(disk.get(), entry.get());
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return unexpected(archive_text(disk.get(), "cannot read " + source.string()));
    // The disk reader enters a folder only when told to; without this call only the top entry
    // would be packed.
    archive_read_disk_descend(disk.get());
    const std::string on_disk = archive_entry_sourcepath(entry.get());
    const std::filesystem::path relative = std::filesystem::path(on_disk).lexically_relative(source);
    std::filesystem::path inside = name;
    // With source "/a/Foo", the file "/a/Foo/bin/x" becomes "Foo/bin/x", while the source folder
    // itself has the relative path "." and stays "Foo".
    if (relative != ".") inside /= relative;
    archive_entry_set_pathname(entry.get(), inside.c_str());
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    archive_entry_set_uname(entry.get(), nullptr);
    archive_entry_set_gname(entry.get(), nullptr);
    if (const auto type = archive_entry_filetype(entry.get()); type == AE_IFDIR || type == AE_IFREG) {
      // Any execute bit counts, so 0700 becomes 0755 and 0640 becomes 0644; links keep their mode.
      const bool program = type == AE_IFDIR || (archive_entry_perm(entry.get()) & 0111) != 0;
      archive_entry_set_perm(entry.get(), program ? 0755 : 0644);
    }
    if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK) {
      return unexpected(archive_text(out.get(), "cannot write the archive"));
    }
    if (archive_entry_filetype(entry.get()) == AE_IFREG && archive_entry_size(entry.get()) > 0) {
      if (auto copied = copy_file_data(out.get(), on_disk.c_str()); !copied) return copied;
    }
  }
  // Closing writes out the remaining data, so late write errors show up here.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return unexpected(archive_text(out.get(), "cannot finish the archive"));
  out.reset();
  if (auto tried = trial_unpack(output); !tried) {
    std::filesystem::remove(output, ec);
    return unexpected(output.string() + " would not install: " + tried.error());
  }
  return {};
}

}  // namespace velmor::release
