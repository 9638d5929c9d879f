/*
 * Unpacks a gzip-compressed tar held in memory into an existing folder, dropping the first
 * component of each entry's path. unpack_bundle_archive opens the target and a libarchive reader,
 * passes each header to Unpacker::entry, and calls finish once after the last. An entry's path is
 * first reduced to components, its parent is then reached through Target one folder at a time by
 * descriptor, and the entry is created by name in that parent. Links are judged by their text or
 * by what they lead to before they are made. Folder modes and times are collected on the way and
 * applied in finish, so skipping that call would leave unpacked folders at their working mode.
 */
#include "updates/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmor::updates {
namespace {

using Components = std::vector<std::string>;

// Owns one file descriptor; -1 means none. It can be moved but not copied, so two objects do not
// close the same number.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// The first `count` components joined by slashes, for messages: ["a", "b", "c"] with 2 gives
// "a/b". A count beyond the end gives the whole path.
std::string joined(const Components& components, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < components.size(); ++i) {
    if (i > 0) out += '/';
    out += components[i];
  }
  return out;
}

UpdaterError failure(std::string text) { return UpdaterError{UpdaterErrorKind::io, std::move(text)}; }

// Takes the error number as a value, so a caller can save errno before making further calls, as
// open_child_folder does.
UpdaterError system_failure(std::string_view what, const std::string& name, int error) {
  return failure(std::string(what) + " " + quoted_name(name) + ": " + std::strerror(error));
}

// The components of an archive path after its first one, whatever that is. Empty
// components (repeated or trailing slashes) and "." after the first are skipped.
expected<Components, UpdaterError> inside_bundle(std::string_view stored, std::string_view kind) {
  if (stored.empty()) return unexpected(failure(std::string(kind) + " without a name"));
  if (stored.front() == '/') return unexpected(failure(std::string(kind) + " " + quoted_name(stored) + " has an absolute path"));
  Components out;
  bool first = true;
  size_t start = 0;
  // "App/Contents//Info" gives ["Contents", "Info"], and "App/" gives an empty list, which stands
  // for the bundle's own folder. The search ends because the last piece sets `start` to one past
  // the size.
  while (start <= stored.size()) {
    size_t end = stored.find('/', start);
    if (end == std::string_view::npos) end = stored.size();
    const std::string_view piece = stored.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // Tested before the first component is dropped, so a leading ".." is refused as well.
    if (piece == "..") return unexpected(failure(std::string(kind) + " " + quoted_name(stored) + " leads outside the bundle"));
    // A leading "." counts as the first component too: "./App/x" gives ["App", "x"].
    if (first) {
      first = false;
      continue;
    }
    if (piece != ".") out.emplace_back(piece);
  }
  return out;
}

// Whether a symbolic link whose folder is `depth` folders below the bundle stays inside
// it: a relative target that first climbs at most `depth` levels and then only
// descends. Every folder it climbs out of is real (nothing is ever written through a
// link), and every link it descends through obeys the same rule.
bool link_stays_inside(std::string_view target, size_t depth) {
  if (target.empty() || target.front() == '/') return false;
  size_t ups = 0;
  bool named = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view piece = target.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // For a link at a/b/link the depth is 2: "../../x" passes, while "../../../x" brings `ups`
      // to 3 and fails. "x/../y" fails whatever the depth, because x might itself be a link and
      // ".." would then climb from wherever it leads.
      if (named || ++ups > depth) return false;
    } else {
      named = true;
    }
  }
  return true;
}

// Opens the folder `name` in `parent` without following a link; makes it first when
// `create` and it is missing.
expected<Fd, UpdaterError> open_child_folder(int parent, const Components& path, size_t index, bool create) {
  const std::string& name = path[index];
  // The first round opens the folder or, if allowed, makes it; the second opens what was made.
  // Going through the same open again applies the no-link rule to the new folder too.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    // Saved at once, since building the text below and the later calls may change errno.
    const int error = errno;
    const std::string shown = joined(path, index + 1);
    if (error == ENOENT && create && attempt == 0) {
      // EEXIST is accepted because the entry may have appeared since the failed open; the second
      // round then finds out whether it is a folder.
      if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return unexpected(system_failure("cannot make", shown, errno));
      continue;
    }
    // The error number does not reliably tell a link from a plain file when both open flags are
    // set, so the entry itself is looked at to choose the message.
    if (error == ELOOP || error == ENOTDIR) {
      struct stat st {};
      if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return unexpected(failure("the archive would write through the symbolic link " + quoted_name(shown)));
      }
      return unexpected(failure(quoted_name(shown) + " is not a folder"));
    }
    return unexpected(system_failure("cannot open", shown, error));
  }
  return unexpected(failure("cannot open " + quoted_name(joined(path, index + 1))));
}

// The target folder and the chain of folders leading to the last entry's folder, kept
// open: consecutive entries mostly share their folder, so most cost no walk at all.
class Target {
 public:
  static expected<Target, UpdaterError> open(const std::filesystem::path& folder) {
    Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return unexpected(system_failure("cannot open", folder.string(), errno));
    return Target(std::move(root));
  }

  int root() const { return root_.get(); }

  // The folder of the first `count` components of `path`, made as needed.
  expected<int, UpdaterError> folder(const Components& path, size_t count) {
    // After a/b, a request for a/c shares one component: the chain is cut back to a, which closes
    // b, and then c is opened. The kept descriptors stay right because unpacking replaces files
    // and links but not folders.
    size_t shared = 0;
    while (shared < count && shared < names_.size() && names_[shared] == path[shared]) ++shared;
    chain_.resize(shared);
    names_.resize(shared);
    for (size_t i = shared; i < count; ++i) {
      // Each folder is opened relative to the one before it, so no multi-component path is given
      // to the kernel to resolve.
      VELMOR_TRY(Fd fd, open_child_folder(i == 0 ? root() : chain_[i - 1].get(), path, i, true));
      chain_.push_back(std::move(fd));
      names_.push_back(path[i]);
    }
    // The descriptor still belongs to this object and may be closed by the next call to folder();
    // callers must neither close it nor keep it across such a call.
    return count == 0 ? root() : chain_[count - 1].get();
  }

  // The same, as a descriptor of its own, and never making anything.
  expected<Fd, UpdaterError> existing_folder(const Components& path, size_t count) const {
    // A duplicate, so that moving on to the first child closes the copy and leaves root_ open.
    Fd current(::dup(root()));
    if (!current) return unexpected(system_failure("cannot open", ".", errno));
    for (size_t i = 0; i < count; ++i) {
      // The new folder is opened before the assignment closes the one it was opened from.
      VELMOR_TRY(current, open_child_folder(current.get(), path, i, false));
    }
    return current;
  }

 private:
  explicit Target(Fd root) : root_(std::move(root)) {}
  Fd root_;
  // In step with names_: chain_[i] is the folder reached by names_[0] to names_[i]. Both are cut
  // and extended together, so they still agree after a failed open.
  std::vector<Fd> chain_;
  Components names_;
};

// Makes room for a new entry called `name`: an entry of any kind but a folder is
// replaced, as tar does; a folder is not, since links may have been judged by it.
expected<void, UpdaterError> clear_place(int parent, const Components& path) {
  struct stat st {};
  const std::string& name = path.back();
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing is there, so there is nothing to clear.
    if (errno == ENOENT) return {};
    return unexpected(system_failure("cannot look at", joined(path, path.size()), errno));
  }
  if (S_ISDIR(st.st_mode)) return unexpected(failure("an entry would replace the folder " + quoted_name(joined(path, path.size()))));
  // Removes the name itself: a link's target is untouched, and a file that has other hard links
  // keeps its contents under those names.
  if (::unlinkat(parent, name.c_str(), 0) != 0) {
    return unexpected(system_failure("cannot replace", joined(path, path.size()), errno));
  }
  return {};
}

// What a folder entry asked for, held back until finish(). An empty path means the bundle's own
// folder.
struct FolderAttributes {
  Components path;
  mode_t mode;
  struct timespec times[2];
};

// Writes the entries of one archive. entry() must be called right after its header was read, since
// file() takes the data from the same reader; finish() is called once after the last entry.
class Unpacker {
 public:
  Unpacker(struct archive* reader, Target target, UnpackLimits limits)
      : reader_(reader), target_(std::move(target)), bytes_left_(limits.bytes), entries_left_(limits.entries) {}

  expected<void, UpdaterError> entry(archive_entry* entry) {
    // Tests the count before lowering it: a limit of 3 lets three entries through and refuses the
    // fourth.
    if (entries_left_-- == 0) return unexpected(failure("the update archive has more entries than its limit"));
    const char* stored = archive_entry_pathname(entry);
    if (!stored) return unexpected(failure("the update archive has an entry whose name cannot be read"));
    VELMOR_TRY(Components path, inside_bundle(stored, "the archive entry"));
    // Declared sizes count, not written bytes: a sparse file is as large as it says.
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry)) {
      // A negative declared size counts as 0; cast directly, it would become a huge unsigned
      // number.
      const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      // Compared before subtracting, so bytes_left_ cannot wrap. With 100 left, a file of 60
      // leaves 40 and a following one of 50 is refused.
      if (size > bytes_left_) return unexpected(failure("the update archive unpacks to more than its limit"));
      bytes_left_ -= size;
    }
    // Drops write permission for group and others as well as the set-user-ID, set-group-ID and
    // sticky bits: 0777 and 04755 both become 0755, and 0664 becomes 0644.
    const mode_t mode = archive_entry_perm(entry) & 0755;
    struct timespec times[2];
    // times[1] is the modification time. Without one in the archive, UTIME_OMIT makes the later
    // calls leave the entry's times as they are.
    times[1] = archive_entry_mtime_is_set(entry)
                   ? timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}
                   : timespec{0, UTIME_OMIT};
    times[0] = times[1];

    // Tested before the type, because a hard link entry can also carry the type of a regular file
    // and would otherwise be unpacked as one.
    if (const char* source = archive_entry_hardlink(entry)) return hard_link(path, source);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        return folder(std::move(path), mode, times);
      case AE_IFREG:
        // With no declared size, 0 is passed and the file ends where its data ends.
        return file(path, mode, times, archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0);
      case AE_IFLNK:
        return symbolic_link(path, archive_entry_symlink(entry), times);
      default:
        return unexpected(failure("the archive entry " + quoted_name(stored) + " is not a file, folder or link"));
    }
  }

  // Folders get their modes and times last, deepest first: until then they stay
  // writable, and nothing written into them later changes their times.
  expected<void, UpdaterError> finish() {
    // The top folder's own entry does not raise the count, so an archive that holds nothing else
    // is refused here.
    if (unpacked_ == 0) return unexpected(failure("the update archive holds no bundle"));
    // a/b is handled before a, and a before the bundle's folder. A parent may receive a mode
    // without search permission, after which its children could no longer be reached. The stable
    // sort keeps entries for the same folder in archive order, so the last one decides.
    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const auto& a, const auto& b) { return a.path.size() > b.path.size(); });
    for (const auto& f : folders_) {
      VELMOR_TRY(const Fd fd, target_.existing_folder(f.path, f.path.size()));
      const std::string shown = f.path.empty() ? "." : joined(f.path, f.path.size());
      if (::fchmod(fd.get(), f.mode) != 0) return unexpected(system_failure("cannot set the mode of", shown, errno));
      if (::futimens(fd.get(), f.times) != 0) return unexpected(system_failure("cannot set the time of", shown, errno));
    }
    // The bundle's own folder, with or without an entry of its own (mkdtemp made it 0700).
    if (::fchmod(target_.root(), 0755) != 0) return unexpected(system_failure("cannot set the mode of", ".", errno));
    return {};
  }

 private:
  expected<void, UpdaterError> folder(Components path, mode_t mode, const struct timespec times[2]) {
    // An empty path is the bundle's own folder, which exists already; just its attributes are
    // recorded.
    if (!path.empty()) {
      VELMOR_TRY(const int parent, target_.folder(path, path.size() - 1));
      const std::string& name = path.back();
      // Writable by us until finish() gives it its own mode.
      if (::mkdirat(parent, name.c_str(), 0700) != 0) {
        // A folder that is already there, from a repeated entry or made as a parent, is kept with
        // its contents. Anything else in its place is removed and the folder is made instead.
        struct stat st {};
        if (errno != EEXIST || ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return unexpected(system_failure("cannot make", joined(path, path.size()), errno));
        }
        if (!S_ISDIR(st.st_mode)) {
          if (::unlinkat(parent, name.c_str(), 0) != 0 || ::mkdirat(parent, name.c_str(), 0700) != 0) {
            return unexpected(system_failure("cannot make", joined(path, path.size()), errno));
          }
        }
      }
      ++unpacked_;
    }
    // Moves `path`, so it must not be read after this line.
    folders_.push_back(FolderAttributes{std::move(path), mode, {times[0], times[1]}});
    return {};
  }

  expected<void, UpdaterError> file(const Components& path, mode_t mode, const struct timespec times[2],
                                    la_int64_t size) {
    if (path.empty()) return unexpected(failure("the archive's top entry is not a folder"));
    VELMOR_TRY(const int parent, target_.folder(path, path.size() - 1));
    const std::string shown = joined(path, path.size());
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // O_EXCL makes the open fail on an existing entry, so data goes into a new file and not
    // through a link or into a file that shares its contents with another name. The usual case
    // costs a single call; clearing the place is left for the collision.
    Fd fd(::openat(parent, path.back().c_str(), flags, 0600));
    if (!fd && errno == EEXIST) {
      VELMOR_TRY_STATUS(clear_place(parent, path));
      fd = Fd(::openat(parent, path.back().c_str(), flags, 0600));
    }
    if (!fd) return unexpected(system_failure("cannot write", shown, errno));

    // The end of the data written so far, which the size check after the loop needs.
    la_int64_t end = 0;
    for (;;) {
      const void* block = nullptr;
      size_t length = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader_, &block, &length, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return unexpected(archive_failure(reader_));
      const char* bytes = static_cast<const char*>(block);
      while (length > 0) {
        // Written at the offset libarchive gives, so gaps between blocks remain holes. A short
        // write moves all three values on and the loop writes the rest.
        const ssize_t n = ::pwrite(fd.get(), bytes, length, offset);
        if (n < 0) {
          // Nothing was written, so the same range is tried again.
          if (errno == EINTR) continue;
          return unexpected(system_failure("cannot write", shown, errno));
        }
        bytes += n;
        length -= static_cast<size_t>(n);
        offset += n;
      }
      // With a declared size of 100 and data up to 60, `end` is 60 and the file is extended to 100
      // below.
      end = std::max(end, offset);
    }
    // A sparse file may end in a hole.
    if (size > end && ::ftruncate(fd.get(), size) != 0) return unexpected(system_failure("cannot write", shown, errno));
    // Set explicitly because the file was created with 0600, and fchmod is not subject to the
    // umask.
    if (::fchmod(fd.get(), mode) != 0) return unexpected(system_failure("cannot set the mode of", shown, errno));
    // Comes after the data, since each write would set the modification time anew.
    if (::futimens(fd.get(), times) != 0) return unexpected(system_failure("cannot set the time of", shown, errno));
    ++unpacked_;
    return {};
  }

  expected<void, UpdaterError> symbolic_link(const Components& path, const char* target,
                                             const struct timespec times[2]) {
    if (path.empty()) return unexpected(failure("the archive's top entry is not a folder"));
    const std::string shown = joined(path, path.size());
    // The link's folder lies path.size() - 1 levels below the bundle: 0 for a link directly inside
    // it, which therefore may not climb at all. The target is checked before any parent folder is
    // made.
    if (!target || !link_stays_inside(target, path.size() - 1)) {
      return unexpected(failure("the symbolic link " + quoted_name(shown) + " leads outside the bundle"));
    }
    VELMOR_TRY(const int parent, target_.folder(path, path.size() - 1));
    if (::symlinkat(target, parent, path.back().c_str()) != 0) {
      if (errno != EEXIST) return unexpected(system_failure("cannot make", shown, errno));
      VELMOR_TRY_STATUS(clear_place(parent, path));
      if (::symlinkat(target, parent, path.back().c_str()) != 0) return unexpected(system_failure("cannot make", shown, errno));
    }
    // The flag sets the time of the link itself; without it the call would follow the link to its
    // target, which may not exist yet.
    if (::utimensat(parent, path.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return unexpected(system_failure("cannot set the time of", shown, errno));
    }
    ++unpacked_;
    return {};
  }

  // Only to a file unpacked earlier: a hard link to a symbolic link would carry the
  // link's target to a place where it may lead elsewhere.
  expected<void, UpdaterError> hard_link(const Components& path, const char* stored_source) {
    if (path.empty()) return unexpected(failure("the archive's top entry is not a folder"));
    const std::string shown = joined(path, path.size());
    // The source is named by its archive path, so it goes through the same reduction and loses its
    // first component too.
    VELMOR_TRY(const Components source, inside_bundle(stored_source, "the hard link " + quoted_name(shown) + " to"));
    auto not_a_file = [&] {
      return unexpected(failure("the hard link " + quoted_name(shown) + " does not lead to a file in the bundle"));
    };
    if (source.empty()) return not_a_file();
    // A separate descriptor, because target_.folder() below may close the cached chain that leads
    // to the source.
    VELMOR_TRY(const Fd source_folder, target_.existing_folder(source, source.size() - 1));
    struct stat st {};
    // Looks at the entry without following it, so a symbolic link shows up as a link and is
    // refused. A missing source is refused too, which means the file has to come earlier in the
    // archive than its hard link.
    if (::fstatat(source_folder.get(), source.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      return not_a_file();
    }
    VELMOR_TRY(const int parent, target_.folder(path, path.size() - 1));
    VELMOR_TRY_STATUS(clear_place(parent, path));
    // With flags 0, linkat does not follow a symbolic link at the source name.
    if (::linkat(source_folder.get(), source.back().c_str(), parent, path.back().c_str(), 0) != 0) {
      return unexpected(system_failure("cannot make", shown, errno));
    }
    ++unpacked_;
    return {};
  }

 public:
  // Static and public because opening the reader can fail before an Unpacker exists. libarchive
  // may have no text for an error, hence the fallback.
  static UpdaterError archive_failure(struct archive* reader) {
    const char* text = archive_error_string(reader);
    return failure(std::string("the update archive cannot be read: ") + (text ? text : "unknown error"));
  }

 private:
  struct archive* reader_;
  Target target_;
  std::vector<FolderAttributes> folders_;
  // Entries made below the bundle's folder; finish() reads it to detect an empty archive.
  size_t unpacked_ = 0;
  std::uint64_t bytes_left_;
  size_t entries_left_;
};

// The read callback's state: the archive bytes and how many have been handed out. It must outlive
// the reading, since libarchive holds a pointer to it.
struct Source {
  std::span<const std::uint8_t> bytes;
  size_t offset = 0;
};

// Hands libarchive a pointer straight into the archive, without a copy. At the end the length is
// 0, which libarchive takes as the end of the input.
la_ssize_t read_piece(struct archive*, void* data, const void** buffer) {
  auto* source = static_cast<Source*>(data);
  const size_t length = std::min(gzip_read_size, source->bytes.size() - source->offset);
  *buffer = source->bytes.data() + source->offset;
  source->offset += length;
  return static_cast<la_ssize_t>(length);
}

}  // namespace

std::uint64_t unpack_byte_limit(std::size_t archive_size) {
  const std::uint64_t size = archive_size;
  // The division comes first so that the product cannot overflow: a size above cap / multiple
  // would exceed the cap anyway and gets the cap directly.
  const std::uint64_t multiple =
      size > unpack_size_cap / unpack_size_multiple ? unpack_size_cap : size * unpack_size_multiple;
  // Small archives are raised to the floor, and the cap is applied last, so it wins over both.
  return std::min(unpack_size_cap, std::max(unpack_size_floor, multiple));
}

expected<void, UpdaterError> unpack_bundle_archive(std::span<const std::uint8_t> archive,
                                                   const std::filesystem::path& folder) {
  return unpack_bundle_archive(archive, folder, unpack_limits_for(archive.size()));
}

// Does not undo anything on failure: entries already written stay in `folder`, and removing them
// is the caller's task, as WorkFolder does in the administrator's install.
expected<void, UpdaterError> unpack_bundle_archive(std::span<const std::uint8_t> archive,
                                                   const std::filesystem::path& folder, UnpackLimits limits) {
  // The gzip reader would take bytes without gzip's signature for an empty stream.
  if (archive.size() < 2 || archive[0] != 0x1f || archive[1] != 0x8b) {
    return unexpected(failure("the update archive is not gzip-compressed"));
  }
  VELMOR_TRY(Target target, Target::open(folder));
  std::unique_ptr<struct archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return unexpected(failure("the update archive cannot be read: out of memory"));
  // Gzip and tar only, whatever the bytes look like: no other compression or format
  // gets a chance to claim them.
  Source source{archive};
  if (archive_read_append_filter(reader.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK ||
      archive_read_set_format(reader.get(), ARCHIVE_FORMAT_TAR) != ARCHIVE_OK ||
      archive_read_open(reader.get(), &source, nullptr, read_piece, nullptr) != ARCHIVE_OK) {
    return unexpected(Unpacker::archive_failure(reader.get()));
  }
  Unpacker unpacker(reader.get(), std::move(target), limits);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // After ARCHIVE_WARN the entry is still usable, so unpacking goes on; other results end it
    // with the reader's message.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return unexpected(Unpacker::archive_failure(reader.get()));
    // The first refused entry ends the whole unpacking; none is skipped.
    VELMOR_TRY_STATUS(unpacker.entry(entry));
  }
  return unpacker.finish();
}

}  // namespace velmor::updates
